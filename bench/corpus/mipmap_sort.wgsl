// Mipmap generation by a 2x2 box filter into a storage texture, and a bitonic sort of key-value
// pairs, one merge step per dispatch.
@group(0) @binding(0) var src_level : texture_2d<f32>;
@group(0) @binding(1) var dst_level : texture_storage_2d<rgba16float, write>;

@compute @workgroup_size(8, 8)
fn downsample(@builtin(global_invocation_id) gid : vec3<u32>) {
  let dst_size = textureDimensions(dst_level);
  if (any(gid.xy >= dst_size)) {
    return;
  }
  let src_size = vec2<i32>(textureDimensions(src_level, 0));
  let base = vec2<i32>(gid.xy) * 2;
  var sum = vec4<f32>(0.0);
  for (var y = 0; y < 2; y++) {
    for (var x = 0; x < 2; x++) {
      sum += textureLoad(src_level, min(base + vec2<i32>(x, y), src_size - vec2<i32>(1)), 0);
    }
  }
  textureStore(dst_level, gid.xy, sum * 0.25);
}

struct SortParams {
  j : u32,
  k : u32,
  count : u32,
  descending : u32,
}

struct Pair {
  key : f32,
  value : u32,
}

@group(1) @binding(0) var<storage, read_write> pairs : array<Pair>;
@group(1) @binding(1) var<uniform> sort : SortParams;

@compute @workgroup_size(128)
fn bitonic_step(@builtin(global_invocation_id) gid : vec3<u32>) {
  let i = gid.x;
  let partner = i ^ sort.j;
  if (partner <= i || partner >= sort.count) {
    return;
  }
  let ascending = ((i & sort.k) == 0u) != (sort.descending != 0u);
  let a = pairs[i];
  let b = pairs[partner];
  let swap = select((a.key < b.key), (a.key > b.key), ascending);
  if (swap) {
    pairs[i] = b;
    pairs[partner] = a;
  }
}
