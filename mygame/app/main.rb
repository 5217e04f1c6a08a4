# The sample game: a square that bounces around the canvas, and a greeting.
def tick args
  args.state.x ||= 100
  args.state.y ||= 100
  args.state.dx ||= 4
  args.state.dy ||= 3
  args.state.x += args.state.dx
  args.state.y += args.state.dy
  args.state.dx = -args.state.dx if args.state.x < 0 || args.state.x > 1280 - 64
  args.state.dy = -args.state.dy if args.state.y < 0 || args.state.y > 720 - 64

  args.outputs.background_color = [32, 32, 48]
  args.outputs.solids << { x: args.state.x, y: args.state.y, w: 64, h: 64, r: 230, g: 120, b: 40 }
  args.outputs.labels << { x: 640, y: 680, text: "Hello from Velmorandi", size_px: 32,
                           alignment_enum: 1, r: 255, g: 255, b: 255 }
end
