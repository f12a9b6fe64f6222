// Tiled matrix multiplication of two row-major matrices through workgroup memory.
struct Dims {
  m : u32,
  n : u32,
  k : u32,
  alpha : f32,
}

@group(0) @binding(0) var<storage, read> a : array<f32>;
@group(0) @binding(1) var<storage, read> b : array<f32>;
@group(0) @binding(2) var<storage, read_write> c : array<f32>;
@group(0) @binding(3) var<uniform> dims : Dims;

const TILE = 16u;
var<workgroup> tile_a : array<array<f32, TILE>, TILE>;
var<workgroup> tile_b : array<array<f32, TILE>, TILE>;

@compute @workgroup_size(TILE, TILE)
fn matmul(@builtin(global_invocation_id) gid : vec3<u32>,
          @builtin(local_invocation_id) lid : vec3<u32>) {
  let row = gid.y;
  let col = gid.x;
  var acc = 0.0;
  let tiles = (dims.k + TILE - 1u) / TILE;
  for (var t = 0u; t < tiles; t++) {
    let a_col = t * TILE + lid.x;
    let b_row = t * TILE + lid.y;
    tile_a[lid.y][lid.x] = select(0.0, a[row * dims.k + a_col], row < dims.m && a_col < dims.k);
    tile_b[lid.y][lid.x] = select(0.0, b[b_row * dims.n + col], b_row < dims.k && col < dims.n);
    workgroupBarrier();
    for (var i = 0u; i < TILE; i++) {
      acc = fma(tile_a[lid.y][i], tile_b[i][lid.x], acc);
    }
    workgroupBarrier();
  }
  if (row < dims.m && col < dims.n) {
    c[row * dims.n + col] = dims.alpha * acc;
  }
}
