// Deferred rendering: a geometry pass writes the G-buffer; a full-screen pass lights it with a
// storage buffer of point lights; a compute pass moves the lights.
struct Camera {
  view_proj : mat4x4<f32>,
  inv_view_proj : mat4x4<f32>,
}

struct LightData {
  position : vec4<f32>,
  color : vec3<f32>,
  radius : f32,
}

struct LightsBuffer {
  lights : array<LightData>,
}

struct Config {
  num_lights : u32,
}

struct LightExtent {
  min : vec4<f32>,
  max : vec4<f32>,
}

@group(0) @binding(0) var<uniform> camera : Camera;
@group(0) @binding(1) var<storage, read_write> lights_buffer : LightsBuffer;
@group(0) @binding(2) var<uniform> config : Config;
@group(0) @binding(3) var<uniform> extent : LightExtent;
@group(1) @binding(0) var gbuffer_normal : texture_2d<f32>;
@group(1) @binding(1) var gbuffer_albedo : texture_2d<f32>;
@group(1) @binding(2) var gbuffer_depth : texture_depth_2d;
@group(2) @binding(0) var<uniform> model : mat4x4<f32>;
@group(2) @binding(1) var<uniform> normal_model : mat4x4<f32>;

struct GeometryOut {
  @builtin(position) position : vec4<f32>,
  @location(0) normal : vec3<f32>,
  @location(1) uv : vec2<f32>,
}

@vertex
fn geometry_vs(@location(0) position : vec3<f32>,
               @location(1) normal : vec3<f32>,
               @location(2) uv : vec2<f32>) -> GeometryOut {
  var out : GeometryOut;
  out.position = camera.view_proj * model * vec4<f32>(position, 1.0);
  out.normal = normalize((normal_model * vec4<f32>(normal, 1.0)).xyz);
  out.uv = uv;
  return out;
}

struct GBufferOut {
  @location(0) normal : vec4<f32>,
  @location(1) albedo : vec4<f32>,
}

@fragment
fn geometry_fs(@location(0) normal : vec3<f32>, @location(1) uv : vec2<f32>) -> GBufferOut {
  let uv_scaled = floor(30.0 * uv);
  let c = 0.2 + 0.5 * ((uv_scaled.x + uv_scaled.y) - 2.0 * floor((uv_scaled.x + uv_scaled.y) / 2.0));
  var out : GBufferOut;
  out.normal = vec4<f32>(normalize(normal), 1.0);
  out.albedo = vec4<f32>(c, c, c, 1.0);
  return out;
}

@vertex
fn fullscreen_vs(@builtin(vertex_index) index : u32) -> @builtin(position) vec4<f32> {
  const pos = array(vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  return vec4<f32>(pos[index], 0.0, 1.0);
}

fn world_from_screen(coord : vec2<f32>, depth : f32, size : vec2<f32>) -> vec3<f32> {
  let uv = coord / size;
  let ndc = vec4<f32>(uv.x * 2.0 - 1.0, (1.0 - uv.y) * 2.0 - 1.0, depth, 1.0);
  let world = camera.inv_view_proj * ndc;
  return world.xyz / world.w;
}

@fragment
fn lighting_fs(@builtin(position) coord : vec4<f32>) -> @location(0) vec4<f32> {
  var result = vec3<f32>(0.0);
  let texel = vec2<i32>(floor(coord.xy));
  let depth = textureLoad(gbuffer_depth, texel, 0);
  if (depth >= 1.0) {
    discard;
  }
  let size = vec2<f32>(textureDimensions(gbuffer_depth));
  let position = world_from_screen(coord.xy, depth, size);
  let normal = textureLoad(gbuffer_normal, texel, 0).xyz;
  let albedo = textureLoad(gbuffer_albedo, texel, 0).rgb;
  for (var i = 0u; i < config.num_lights; i++) {
    let light = lights_buffer.lights[i];
    let l = light.position.xyz - position;
    let distance = length(l);
    if (distance > light.radius) {
      continue;
    }
    let lambert = max(dot(normal, normalize(l)), 0.0);
    result += vec3<f32>(lambert * pow(1.0 - distance / light.radius, 2.0) * light.color * albedo);
  }
  result += vec3<f32>(0.2) * albedo;
  return vec4<f32>(result, 1.0);
}

@compute @workgroup_size(64, 1, 1)
fn update_lights(@builtin(global_invocation_id) id : vec3<u32>) {
  var index = id.x;
  if (index >= config.num_lights) {
    return;
  }
  lights_buffer.lights[index].position.y = lights_buffer.lights[index].position.y - 0.5 -
                                           0.003 * (f32(index) - 64.0 * floor(f32(index) / 64.0));
  if (lights_buffer.lights[index].position.y < extent.min.y) {
    lights_buffer.lights[index].position.y = extent.max.y;
  }
}
