// Terrain from a height map: the vertex pass displaces a grid by the height texture and fractal
// noise; the fragment pass blends layers of a texture array by height and slope, with fog.
struct Terrain {
  view_proj : mat4x4<f32>,
  camera_pos : vec3<f32>,
  height_scale : f32,
  grid_size : u32,
  cell_size : f32,
  fog_density : f32,
  octaves : u32,
}

@group(0) @binding(0) var<uniform> terrain : Terrain;
@group(0) @binding(1) var height_map : texture_2d<f32>;
@group(0) @binding(2) var layers : texture_2d_array<f32>;
@group(0) @binding(3) var layer_sampler : sampler;

fn hash2(p : vec2<f32>) -> f32 {
  return fract(sin(dot(p, vec2<f32>(127.1, 311.7))) * 43758.5453123);
}

fn value_noise(p : vec2<f32>) -> f32 {
  let i = floor(p);
  let f = fract(p);
  let w = f * f * (3.0 - 2.0 * f);
  let a = hash2(i);
  let b = hash2(i + vec2<f32>(1.0, 0.0));
  let c = hash2(i + vec2<f32>(0.0, 1.0));
  let d = hash2(i + vec2<f32>(1.0, 1.0));
  return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}

fn fbm(p : vec2<f32>, octaves : u32) -> f32 {
  var sum = 0.0;
  var amplitude = 0.5;
  var q = p;
  for (var i = 0u; i < octaves; i++) {
    sum += amplitude * value_noise(q);
    q = q * 2.03 + vec2<f32>(17.0, 9.0);
    amplitude *= 0.5;
  }
  return sum;
}

fn height_at(cell : vec2<i32>) -> f32 {
  let size = vec2<i32>(textureDimensions(height_map, 0));
  let c = clamp(cell, vec2<i32>(0), size - vec2<i32>(1));
  let base = textureLoad(height_map, c, 0).r;
  return (base + 0.1 * fbm(vec2<f32>(cell) * 0.05, terrain.octaves)) * terrain.height_scale;
}

struct VertexOut {
  @builtin(position) position : vec4<f32>,
  @location(0) world : vec3<f32>,
  @location(1) normal : vec3<f32>,
  @location(2) uv : vec2<f32>,
}

@vertex
fn vs_main(@builtin(vertex_index) index : u32) -> VertexOut {
  let quad = index / 6u;
  let corner = array<vec2<u32>, 6>(vec2(0u, 0u), vec2(1u, 0u), vec2(0u, 1u),
                                   vec2(0u, 1u), vec2(1u, 0u), vec2(1u, 1u))[index % 6u];
  let cell = vec2<i32>(vec2<u32>(quad % terrain.grid_size, quad / terrain.grid_size) + corner);
  let h = height_at(cell);
  let hx = height_at(cell + vec2<i32>(1, 0)) - height_at(cell - vec2<i32>(1, 0));
  let hz = height_at(cell + vec2<i32>(0, 1)) - height_at(cell - vec2<i32>(0, 1));
  let world = vec3<f32>(f32(cell.x) * terrain.cell_size, h, f32(cell.y) * terrain.cell_size);
  var out : VertexOut;
  out.position = terrain.view_proj * vec4<f32>(world, 1.0);
  out.world = world;
  out.normal = normalize(vec3<f32>(-hx, 2.0 * terrain.cell_size, -hz));
  out.uv = vec2<f32>(cell) / f32(terrain.grid_size);
  return out;
}

@fragment
fn fs_main(in : VertexOut) -> @location(0) vec4<f32> {
  let n = normalize(in.normal);
  let slope = 1.0 - n.y;
  let height = in.world.y / terrain.height_scale;
  let tiled = in.uv * 64.0;
  let grass = textureSample(layers, layer_sampler, tiled, 0).rgb;
  let rock = textureSample(layers, layer_sampler, tiled, 1).rgb;
  let snow = textureSample(layers, layer_sampler, tiled, 2).rgb;
  var color = mix(grass, rock, smoothstep(0.2, 0.5, slope));
  color = mix(color, snow, smoothstep(0.7, 0.9, height) * (1.0 - slope));
  let light = max(dot(n, normalize(vec3<f32>(0.4, 0.8, 0.2))), 0.0) * 0.8 + 0.2;
  let distance = length(terrain.camera_pos - in.world);
  let fog = 1.0 - exp(-pow(distance * terrain.fog_density, 2.0));
  return vec4<f32>(mix(color * light, vec3<f32>(0.7, 0.75, 0.8), fog), 1.0);
}
