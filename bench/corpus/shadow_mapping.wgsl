// Shadow mapping: a depth-only pass from the light, then a lit pass comparing against the shadow
// map with percentage-closer filtering.
struct Scene {
  light_view_proj : mat4x4<f32>,
  camera_view_proj : mat4x4<f32>,
  light_pos : vec3<f32>,
}

struct Model {
  model : mat4x4<f32>,
}

@group(0) @binding(0) var<uniform> scene : Scene;
@group(0) @binding(1) var shadow_map : texture_depth_2d;
@group(0) @binding(2) var shadow_sampler : sampler_comparison;
@group(1) @binding(0) var<uniform> model : Model;

@vertex
fn shadow_vs(@location(0) position : vec3<f32>) -> @builtin(position) vec4<f32> {
  return scene.light_view_proj * model.model * vec4<f32>(position, 1.0);
}

struct VertexOut {
  @location(0) shadow_pos : vec3<f32>,
  @location(1) frag_pos : vec3<f32>,
  @location(2) frag_norm : vec3<f32>,
  @builtin(position) position : vec4<f32>,
}

@vertex
fn main_vs(@location(0) position : vec3<f32>, @location(1) normal : vec3<f32>) -> VertexOut {
  var out : VertexOut;
  let pos_from_light = scene.light_view_proj * model.model * vec4<f32>(position, 1.0);
  out.shadow_pos = vec3<f32>(pos_from_light.xy * vec2<f32>(0.5, -0.5) + vec2<f32>(0.5),
                             pos_from_light.z);
  out.position = scene.camera_view_proj * model.model * vec4<f32>(position, 1.0);
  out.frag_pos = out.position.xyz;
  out.frag_norm = normal;
  return out;
}

const shadow_depth_texture_size : f32 = 1024.0;
const albedo = vec3<f32>(0.9);
const ambient_factor = 0.2;

@fragment
fn main_fs(in : VertexOut) -> @location(0) vec4<f32> {
  var visibility = 0.0;
  let one_over_size = 1.0 / shadow_depth_texture_size;
  for (var y = -1; y <= 1; y++) {
    for (var x = -1; x <= 1; x++) {
      let offset = vec2<f32>(vec2(x, y)) * one_over_size;
      visibility += textureSampleCompare(shadow_map, shadow_sampler, in.shadow_pos.xy + offset,
                                         in.shadow_pos.z - 0.007);
    }
  }
  visibility /= 9.0;
  let lambert = max(dot(normalize(scene.light_pos - in.frag_pos), normalize(in.frag_norm)), 0.0);
  let lighting = min(ambient_factor + visibility * lambert, 1.0);
  return vec4<f32>(lighting * albedo, 1.0);
}
