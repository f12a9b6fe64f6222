// Instanced cubes: each instance's transform comes from a storage buffer, its color from its index.
struct Uniforms {
  view_proj : mat4x4<f32>,
  time : f32,
  instance_count : u32,
}

struct Instance {
  model : mat4x4<f32>,
  color : vec4<f32>,
}

@group(0) @binding(0) var<uniform> uniforms : Uniforms;
@group(0) @binding(1) var<storage, read> instances : array<Instance>;

struct VertexOut {
  @builtin(position) position : vec4<f32>,
  @location(0) color : vec4<f32>,
  @location(1) @interpolate(flat) instance : u32,
}

fn rotation_y(angle : f32) -> mat4x4<f32> {
  let c = cos(angle);
  let s = sin(angle);
  return mat4x4<f32>(
    vec4<f32>(c, 0.0, -s, 0.0),
    vec4<f32>(0.0, 1.0, 0.0, 0.0),
    vec4<f32>(s, 0.0, c, 0.0),
    vec4<f32>(0.0, 0.0, 0.0, 1.0));
}

@vertex
fn vs_main(@location(0) position : vec4<f32>,
           @location(1) uv : vec2<f32>,
           @builtin(instance_index) instance : u32) -> VertexOut {
  let inst = instances[instance];
  let spin = rotation_y(uniforms.time + f32(instance) * 0.1);
  var out : VertexOut;
  out.position = uniforms.view_proj * inst.model * spin * position;
  out.color = mix(inst.color, vec4<f32>(uv, 0.5, 1.0), 0.5);
  out.instance = instance;
  return out;
}

@fragment
fn fs_main(@location(0) color : vec4<f32>,
           @location(1) @interpolate(flat) instance : u32) -> @location(0) vec4<f32> {
  let stripe = select(1.0, 0.8, (instance & 1u) == 1u);
  return vec4<f32>(color.rgb * stripe, color.a);
}
