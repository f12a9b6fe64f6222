// Metallic-roughness shading of a mesh under several point lights, with normal mapping, image-based
// ambient light and tone mapping.
const PI = 3.14159265359;
const MAX_LIGHTS = 8u;

struct Camera {
  view : mat4x4<f32>,
  proj : mat4x4<f32>,
  position : vec3<f32>,
  exposure : f32,
}

struct PointLight {
  position : vec3<f32>,
  range : f32,
  color : vec3<f32>,
  intensity : f32,
}

struct Lights {
  count : u32,
  lights : array<PointLight, MAX_LIGHTS>,
}

struct Material {
  base_color : vec4<f32>,
  metallic : f32,
  roughness : f32,
  occlusion_strength : f32,
  normal_scale : f32,
  emissive : vec3<f32>,
}

@group(0) @binding(0) var<uniform> camera : Camera;
@group(0) @binding(1) var<uniform> lights : Lights;
@group(0) @binding(2) var env_map : texture_cube<f32>;
@group(0) @binding(3) var env_sampler : sampler;
@group(1) @binding(0) var<uniform> material : Material;
@group(1) @binding(1) var base_color_tex : texture_2d<f32>;
@group(1) @binding(2) var normal_tex : texture_2d<f32>;
@group(1) @binding(3) var metal_rough_tex : texture_2d<f32>;
@group(1) @binding(4) var occlusion_tex : texture_2d<f32>;
@group(1) @binding(5) var material_sampler : sampler;
@group(2) @binding(0) var<storage, read> model_matrices : array<mat4x4<f32>>;

struct VertexIn {
  @builtin(instance_index) instance : u32,
  @location(0) position : vec3<f32>,
  @location(1) normal : vec3<f32>,
  @location(2) tangent : vec4<f32>,
  @location(3) uv : vec2<f32>,
}

struct VertexOut {
  @builtin(position) position : vec4<f32>,
  @location(0) world_pos : vec3<f32>,
  @location(1) normal : vec3<f32>,
  @location(2) tangent : vec3<f32>,
  @location(3) bitangent : vec3<f32>,
  @location(4) uv : vec2<f32>,
}

@vertex
fn vs_main(in : VertexIn) -> VertexOut {
  let model = model_matrices[in.instance];
  let world = model * vec4<f32>(in.position, 1.0);
  var out : VertexOut;
  out.position = camera.proj * camera.view * world;
  out.world_pos = world.xyz;
  out.normal = normalize((model * vec4<f32>(in.normal, 0.0)).xyz);
  out.tangent = normalize((model * vec4<f32>(in.tangent.xyz, 0.0)).xyz);
  out.bitangent = cross(out.normal, out.tangent) * in.tangent.w;
  out.uv = in.uv;
  return out;
}

fn distribution_ggx(n_dot_h : f32, roughness : f32) -> f32 {
  let a = roughness * roughness;
  let a2 = a * a;
  let d = n_dot_h * n_dot_h * (a2 - 1.0) + 1.0;
  return a2 / (PI * d * d);
}

fn geometry_schlick_ggx(n_dot_v : f32, roughness : f32) -> f32 {
  let r = roughness + 1.0;
  let k = (r * r) / 8.0;
  return n_dot_v / (n_dot_v * (1.0 - k) + k);
}

fn geometry_smith(n_dot_v : f32, n_dot_l : f32, roughness : f32) -> f32 {
  return geometry_schlick_ggx(n_dot_v, roughness) * geometry_schlick_ggx(n_dot_l, roughness);
}

fn fresnel_schlick(cos_theta : f32, f0 : vec3<f32>) -> vec3<f32> {
  return f0 + (vec3<f32>(1.0) - f0) * pow(clamp(1.0 - cos_theta, 0.0, 1.0), 5.0);
}

fn range_attenuation(range : f32, distance : f32) -> f32 {
  if (range <= 0.0) {
    return 1.0 / pow(distance, 2.0);
  }
  return clamp(1.0 - pow(distance / range, 4.0), 0.0, 1.0) / pow(distance, 2.0);
}

fn tone_map_aces(x : vec3<f32>) -> vec3<f32> {
  let a = 2.51;
  let b = 0.03;
  let c = 2.43;
  let d = 0.59;
  let e = 0.14;
  return clamp((x * (a * x + b)) / (x * (c * x + d) + e), vec3<f32>(0.0), vec3<f32>(1.0));
}

@fragment
fn fs_main(in : VertexOut) -> @location(0) vec4<f32> {
  let base = textureSample(base_color_tex, material_sampler, in.uv) * material.base_color;
  let mr = textureSample(metal_rough_tex, material_sampler, in.uv);
  let ao = textureSample(occlusion_tex, material_sampler, in.uv).r;
  let metallic = material.metallic * mr.b;
  let roughness = clamp(material.roughness * mr.g, 0.04, 1.0);
  let tbn = mat3x3<f32>(normalize(in.tangent), normalize(in.bitangent), normalize(in.normal));
  var n_sample = textureSample(normal_tex, material_sampler, in.uv).xyz * 2.0 - vec3<f32>(1.0);
  n_sample = vec3<f32>(n_sample.xy * material.normal_scale, n_sample.z);
  let n = normalize(tbn * n_sample);
  let v = normalize(camera.position - in.world_pos);
  let n_dot_v = max(dot(n, v), 0.0001);
  let f0 = mix(vec3<f32>(0.04), base.rgb, metallic);

  var lo = vec3<f32>(0.0);
  for (var i = 0u; i < min(lights.count, MAX_LIGHTS); i++) {
    let light = lights.lights[i];
    let to_light = light.position - in.world_pos;
    let dist = length(to_light);
    let l = to_light / dist;
    let h = normalize(v + l);
    let n_dot_l = max(dot(n, l), 0.0);
    if (n_dot_l <= 0.0) {
      continue;
    }
    let radiance = light.color * light.intensity * range_attenuation(light.range, dist);
    let ndf = distribution_ggx(max(dot(n, h), 0.0), roughness);
    let g = geometry_smith(n_dot_v, n_dot_l, roughness);
    let f = fresnel_schlick(max(dot(h, v), 0.0), f0);
    let specular = ndf * g * f / (4.0 * n_dot_v * n_dot_l + 0.0001);
    let kd = (vec3<f32>(1.0) - f) * (1.0 - metallic);
    lo += (kd * base.rgb / PI + specular) * radiance * n_dot_l;
  }
  let r = reflect(-v, n);
  let env = textureSampleLevel(env_map, env_sampler, r, roughness * 8.0).rgb;
  let ambient = env * base.rgb * mix(1.0, ao, material.occlusion_strength);
  let color = tone_map_aces((lo + ambient + material.emissive) * camera.exposure);
  return vec4<f32>(pow(color, vec3<f32>(1.0 / 2.2)), base.a);
}
