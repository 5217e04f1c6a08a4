# A scrolling tile map. The 100x60 map is drawn tile by tile into the render target :map once; every
# later tick draws that one big texture as a single sprite, moved by the camera, and again scaled
# down as a minimap. The tile set sprites/tiles.png comes from tools/make_tiles.py.
TILE = 32
COLS = 100
ROWS = 60
MAP_W = COLS * TILE
MAP_H = ROWS * TILE
# Tile indexes into sprites/tiles.png (one row of 32x32 tiles).
DEEP, SHALLOW, SAND, GRASS, TREE, ROCK = 0, 1, 2, 3, 4, 5

# Terrain height from a few overlapping waves: the same map every run, no random numbers.
def height_at(col, row)
  Math.sin(col * 0.09) + Math.sin(row * 0.12 + col * 0.04) * 0.8 +
    Math.sin((col + row) * 0.21) * 0.3 - Math.cos(row * 0.05) * 0.4
end

def tile_at(col, row)
  h = height_at(col, row)
  return DEEP if h < -0.7
  return SHALLOW if h < -0.3
  return SAND if h < -0.1
  return ROCK if h > 1.3
  (col * 31 + row * 17) % 11 == 0 ? TREE : GRASS
end

# Runs in one tick only: fills the target, which keeps its pixels until the game draws into it again.
def draw_map(args)
  map = args.outputs[:map]
  map.w = MAP_W
  map.h = MAP_H
  ROWS.times do |row|
    COLS.times do |col|
      map.sprites << { x: col * TILE, y: row * TILE, w: TILE, h: TILE, path: "sprites/tiles.png",
                       tile_x: tile_at(col, row) * TILE, tile_y: 0, tile_w: TILE, tile_h: TILE }
    end
  end
  args.state.map_drawn_at = Kernel.tick_count
end

# The camera glides over the whole map on a slow loop; whole pixels keep the tiles crisp.
def camera(t)
  [((MAP_W - 1280) / 2.0 * (1 - Math.cos(t * 0.005))).floor,
   ((MAP_H - 720) / 2.0 * (1 - Math.cos(t * 0.0073))).floor]
end

def tick args
  draw_map(args) unless args.state.map_drawn_at
  args.state.camera_x, args.state.camera_y = camera(Kernel.tick_count)
  cx = args.state.camera_x
  cy = args.state.camera_y

  args.outputs.background_color = [0, 0, 0]
  args.outputs.sprites << { x: -cx, y: -cy, w: MAP_W, h: MAP_H, path: :map }

  # The minimap: the same texture at a tenth of its size, the view as a border on it.
  mini = { x: 1280 - 330, y: 720 - 202, w: MAP_W / 10, h: MAP_H / 10 }
  args.outputs.solids << { x: mini[:x] - 4, y: mini[:y] - 4, w: mini[:w] + 8, h: mini[:h] + 8, r: 20, g: 20, b: 20 }
  args.outputs.sprites << mini.merge(path: :map)
  args.outputs.borders << { x: mini[:x] + cx / 10, y: mini[:y] + cy / 10, w: 128, h: 72, r: 255, g: 255, b: 255 }

  args.outputs.solids << { x: 0, y: 0, w: 420, h: 40, r: 0, g: 0, b: 0, a: 160 }
  args.outputs.labels << { x: 10, y: 30, text: "#{COLS * ROWS} tiles drawn once, at tick #{args.state.map_drawn_at}",
                           size_enum: -1, r: 255, g: 255, b: 255 }
end
