// Linear-blend skinning of a mesh by four joints per vertex, with a morph target, and a fragment
// pass shading by the skinned normal.
struct Camera {
  proj_view : mat4x4<f32>,
  eye : vec4<f32>,
}

struct Morph {
  weight : f32,
  count : u32,
}

@group(0) @binding(0) var<uniform> camera : Camera;
@group(1) @binding(0) var<uniform> node_transform : mat4x4<f32>;
@group(2) @binding(0) var<storage, read> joint_matrices : array<mat4x4<f32>>;
@group(2) @binding(1) var<storage, read> inverse_bind_matrices : array<mat4x4<f32>>;
@group(2) @binding(2) var<uniform> morph : Morph;
@group(2) @binding(3) var<storage, read> morph_offsets : array<vec4<f32>>;

struct VertexInput {
  @builtin(vertex_index) vertex : u32,
  @location(0) position : vec3<f32>,
  @location(1) normal : vec3<f32>,
  @location(2) joints : vec4<u32>,
  @location(3) weights : vec4<f32>,
}

struct VertexOutput {
  @builtin(position) position : vec4<f32>,
  @location(0) normal : vec3<f32>,
  @location(1) joints : vec4<f32>,
  @location(2) weights : vec4<f32>,
}

fn joint_matrix(joint : u32) -> mat4x4<f32> {
  return joint_matrices[joint] * inverse_bind_matrices[joint];
}

@vertex
fn vs_main(in : VertexInput) -> VertexOutput {
  let skin = joint_matrix(in.joints[0]) * in.weights[0] +
             joint_matrix(in.joints[1]) * in.weights[1] +
             joint_matrix(in.joints[2]) * in.weights[2] +
             joint_matrix(in.joints[3]) * in.weights[3];
  var position = in.position;
  if (in.vertex < morph.count) {
    position += morph_offsets[in.vertex].xyz * morph.weight;
  }
  let world = node_transform * skin * vec4<f32>(position, 1.0);
  var out : VertexOutput;
  out.position = camera.proj_view * world;
  out.normal = normalize((node_transform * skin * vec4<f32>(in.normal, 0.0)).xyz);
  out.joints = vec4<f32>(in.joints);
  out.weights = in.weights;
  return out;
}

@fragment
fn fs_main(in : VertexOutput) -> @location(0) vec4<f32> {
  let light_dir = normalize(vec3<f32>(0.3, 1.0, 0.5));
  let shade = 0.3 + 0.7 * max(dot(in.normal, light_dir), 0.0);
  let joint_tint = fract(in.joints * 0.37) * in.weights;
  let tint = joint_tint.rgb + vec3<f32>(joint_tint.a);
  return vec4<f32>(mix(vec3<f32>(0.8), tint, 0.3) * shade, 1.0);
}
