// A sprite batch: quads expanded from per-sprite records in a storage buffer, rotated and scaled,
// textured from an atlas with per-sprite color, signed-distance-field text as one kind of sprite.
struct Sprite {
  center : vec2<f32>,
  size : vec2<f32>,
  uv_rect : vec4<f32>,
  color : vec4<f32>,
  rotation : f32,
  kind : u32,
  depth : f32,
  pad : f32,
}

struct View {
  ortho : mat4x4<f32>,
  sdf_smoothing : f32,
  outline_width : f32,
  outline_color : vec4<f32>,
}

@group(0) @binding(0) var<uniform> view : View;
@group(0) @binding(1) var<storage, read> sprites : array<Sprite>;
@group(0) @binding(2) var atlas : texture_2d<f32>;
@group(0) @binding(3) var atlas_sampler : sampler;

struct SpriteOut {
  @builtin(position) position : vec4<f32>,
  @location(0) uv : vec2<f32>,
  @location(1) color : vec4<f32>,
  @location(2) @interpolate(flat) kind : u32,
}

@vertex
fn vs_main(@builtin(vertex_index) vertex : u32,
           @builtin(instance_index) instance : u32) -> SpriteOut {
  const corners = array<vec2<f32>, 4>(vec2(-0.5, -0.5), vec2(0.5, -0.5), vec2(-0.5, 0.5),
                                      vec2(0.5, 0.5));
  let s = sprites[instance];
  let corner = corners[vertex & 3u];
  let c = cos(s.rotation);
  let sn = sin(s.rotation);
  let local = corner * s.size;
  let rotated = vec2<f32>(local.x * c - local.y * sn, local.x * sn + local.y * c);
  var out : SpriteOut;
  out.position = view.ortho * vec4<f32>(s.center + rotated, s.depth, 1.0);
  out.uv = mix(s.uv_rect.xy, s.uv_rect.zw, corner + vec2<f32>(0.5));
  out.color = s.color;
  out.kind = s.kind;
  return out;
}

@fragment
fn fs_main(in : SpriteOut) -> @location(0) vec4<f32> {
  let texel = textureSample(atlas, atlas_sampler, in.uv);
  switch (in.kind) {
    case 1u: {
      let distance = texel.a;
      let alpha = smoothstep(0.5 - view.sdf_smoothing, 0.5 + view.sdf_smoothing, distance);
      let outline = smoothstep(0.5 - view.outline_width - view.sdf_smoothing,
                               0.5 - view.outline_width + view.sdf_smoothing, distance);
      let color = mix(view.outline_color, in.color, alpha);
      return vec4<f32>(color.rgb, color.a * outline);
    }
    case 2u: {
      return vec4<f32>(in.color.rgb, in.color.a * texel.r);
    }
    default: {
      return texel * in.color;
    }
  }
}
