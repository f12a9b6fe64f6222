// A cube-map sky drawn behind the scene from a full-screen triangle, and a post-processing pass:
// exposure, vignette, chromatic aberration, film grain and a gamma curve.
struct SkyUniforms {
  inv_view_proj : mat4x4<f32>,
}

struct PostParams {
  exposure : f32,
  vignette : f32,
  aberration : f32,
  grain : f32,
  time : f32,
  resolution : vec2<f32>,
}

@group(0) @binding(0) var<uniform> sky : SkyUniforms;
@group(0) @binding(1) var sky_tex : texture_cube<f32>;
@group(0) @binding(2) var sky_sampler : sampler;
@group(1) @binding(0) var<uniform> post : PostParams;
@group(1) @binding(1) var scene_tex : texture_2d<f32>;
@group(1) @binding(2) var scene_sampler : sampler;

struct FullscreenOut {
  @builtin(position) position : vec4<f32>,
  @location(0) ndc : vec2<f32>,
}

@vertex
fn fullscreen(@builtin(vertex_index) index : u32) -> FullscreenOut {
  let uv = vec2<f32>(f32((index << 1u) & 2u), f32(index & 2u));
  var out : FullscreenOut;
  out.ndc = uv * 2.0 - 1.0;
  out.position = vec4<f32>(out.ndc, 1.0, 1.0);
  return out;
}

@fragment
fn sky_fs(in : FullscreenOut) -> @location(0) vec4<f32> {
  let far = sky.inv_view_proj * vec4<f32>(in.ndc, 1.0, 1.0);
  let near = sky.inv_view_proj * vec4<f32>(in.ndc, 0.0, 1.0);
  let dir = normalize(far.xyz / far.w - near.xyz / near.w);
  return textureSample(sky_tex, sky_sampler, dir);
}

fn hash(p : vec2<f32>) -> f32 {
  var p3 = fract(vec3<f32>(p.xyx) * 0.1031);
  p3 += dot(p3, p3.yzx + 33.33);
  return fract((p3.x + p3.y) * p3.z);
}

fn srgb_from_linear(c : vec3<f32>) -> vec3<f32> {
  let lo = c * 12.92;
  let hi = 1.055 * pow(c, vec3<f32>(1.0 / 2.4)) - 0.055;
  return select(hi, lo, c <= vec3<f32>(0.0031308));
}

@fragment
fn post_fs(in : FullscreenOut) -> @location(0) vec4<f32> {
  let uv = vec2<f32>(in.ndc.x, -in.ndc.y) * 0.5 + 0.5;
  let center = uv - 0.5;
  let shift = center * post.aberration;
  let r = textureSample(scene_tex, scene_sampler, uv + shift).r;
  let g = textureSample(scene_tex, scene_sampler, uv).g;
  let b = textureSample(scene_tex, scene_sampler, uv - shift).b;
  var color = vec3<f32>(r, g, b) * post.exposure;
  color = color / (color + vec3<f32>(1.0));
  let v = 1.0 - post.vignette * dot(center, center) * 2.0;
  color *= clamp(v, 0.0, 1.0);
  let noise = hash(uv * post.resolution + vec2<f32>(post.time * 60.0)) - 0.5;
  color += vec3<f32>(noise * post.grain);
  return vec4<f32>(srgb_from_linear(clamp(color, vec3<f32>(0.0), vec3<f32>(1.0))), 1.0);
}
