// A textured, lit mesh: model-view-projection transform, normal matrix and one directional light.
struct Camera {
  view_proj : mat4x4<f32>,
  position : vec3<f32>,
  time : f32,
}

struct Model {
  world : mat4x4<f32>,
  normal_matrix : mat3x3<f32>,
  tint : vec4<f32>,
}

struct Light {
  direction : vec3<f32>,
  intensity : f32,
  color : vec3<f32>,
  ambient : f32,
}

@group(0) @binding(0) var<uniform> camera : Camera;
@group(0) @binding(1) var<uniform> light : Light;
@group(1) @binding(0) var<uniform> model : Model;
@group(1) @binding(1) var albedo_tex : texture_2d<f32>;
@group(1) @binding(2) var albedo_smp : sampler;

struct VertexIn {
  @location(0) position : vec3<f32>,
  @location(1) normal : vec3<f32>,
  @location(2) uv : vec2<f32>,
}

struct VertexOut {
  @builtin(position) clip : vec4<f32>,
  @location(0) world_pos : vec3<f32>,
  @location(1) normal : vec3<f32>,
  @location(2) uv : vec2<f32>,
}

@vertex
fn vs_main(in : VertexIn) -> VertexOut {
  let world = model.world * vec4<f32>(in.position, 1.0);
  var out : VertexOut;
  out.clip = camera.view_proj * world;
  out.world_pos = world.xyz / world.w;
  out.normal = normalize(model.normal_matrix * in.normal);
  out.uv = in.uv;
  return out;
}

@fragment
fn fs_main(in : VertexOut) -> @location(0) vec4<f32> {
  let base = textureSample(albedo_tex, albedo_smp, in.uv) * model.tint;
  let n = normalize(in.normal);
  let l = normalize(-light.direction);
  let v = normalize(camera.position - in.world_pos);
  let h = normalize(l + v);
  let diffuse = max(dot(n, l), 0.0);
  let specular = pow(max(dot(n, h), 0.0), 32.0);
  let lit = base.rgb * (light.ambient + diffuse * light.intensity * light.color) +
            specular * light.color * light.intensity * 0.25;
  return vec4<f32>(lit, base.a);
}
