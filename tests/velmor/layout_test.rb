# The layout's cell arithmetic in landscape and portrait: rects by row and column, spans, origins,
# the whole-canvas placement, gutters, item runs and the canvas rects after a size change.

LANDSCAPE = QVK::Layout.new(1280, 720, 16, 9, :landscape)
PORTRAIT = QVK::Layout.new(720, 1280, 9, 16, :portrait)

def xywh(r)
  [r[:x], r[:y], r[:w], r[:h]]
end

assert('rects of the landscape layout') do
  [
    [{ row: 0, col: 0 }, [18, 622, 48, 48]],
    [{ row: 0, col: 0, w: 24, h: 12 }, [18, 50, 1244, 620]],
    [{ row: 0, col: [2, 0] }, [18 + 52 * 2, 622, 52 * 22 - 4, 48]],
    [{ row: 0, col: [2, -1] }, [18 + 52 * 2, 622, 52 * 21 - 4, 48]],
    [{ row: 0, col: 0, origin: :bottom_left }, [18, 50, 48, 48]],
    [{ row: 0, col_from_right: 0 }, [1214, 622, 48, 48]],
    [{ row_from_bottom: 0, col: 0 }, [18, 50, 48, 48]],
    [{ row: 0, col: 0, origin: :bottom_right }, [1214, 50, 48, 48]],
    [{ row: 0, col: 0, safe_area: false }, [4, 668, 48, 48]],
    [{ row: 0, col: 0, safe_area: false, origin: :bottom_right }, [1228, 4, 48, 48]],
    [{ row: 0, col: 0, w: 0 }, [18, 622, 0, 48]],
    [{ row: 0, col: 0, w: 5, max_width: 2, dx: 3, dy: -3 }, [21, 619, 100, 48]],
    [{ row: 1, col: 1, include_row_gutter: true, include_col_gutter: true }, [66, 566, 56, 56]]
  ].each do |opts, expected|
    assert_equal(expected, xywh(LANDSCAPE.rect(**opts)), opts.inspect)
  end
  r = LANDSCAPE.rect(row: 0, col: 0, merge: { id: :a })
  assert_equal([42, 646, { x: 42, y: 646 }, :a], [r[:center_x], r[:center_y], r[:center], r[:id]])
  assert_equal(100, LANDSCAPE.w(2))
  assert_equal(LANDSCAPE.rect(row: 3, col: 0, w: 0, h: 0)[:y], LANDSCAPE.row(3))
end

assert('corner offsets of the whole-canvas placement in both orientations') do
  assert_equal({ top_left: [-14, 46], bottom_left: [-14, 46], top_right: [14, 46], bottom_right: [14, 46] },
               LANDSCAPE.corner_offsets)
  assert_equal({ top_left: [-46, 14], bottom_left: [-46, 14], top_right: [46, 14], bottom_right: [46, 14] },
               PORTRAIT.corner_offsets)
end

assert('portrait: 24 rows of 12 columns, a full-width rect is 620 wide at x 50') do
  assert_equal([24, 12], [PORTRAIT.row_count, PORTRAIT.col_count])
  assert_equal([50, 620], [PORTRAIT.rect(col: 0, w: 12)[:x], PORTRAIT.rect(col: 0, w: 12)[:w]])
end

assert('rects of items wrap after a full row, or down a column') do
  rows = LANDSCAPE.rects((1..30).to_a)
  assert_equal([0, 23], [rows[23][:layout][:row], rows[23][:layout][:col]])
  assert_equal([1, 0, 30], [rows[24][:layout][:row], rows[24][:layout][:col], rows[29][:item]])
  cols = LANDSCAPE.rects((1..13).to_a, direction: :col, w: 2)
  assert_equal([0, 2], [cols[12][:layout][:row], cols[12][:layout][:col]])
  sized = LANDSCAPE.rects([{ rect_args: { w: 3 } }, :b])
  assert_equal([152, 3], [sized[0][:w], sized[1][:layout][:col]])
  assert_equal([], LANDSCAPE.rects(nil))
end

assert('rect_group steps from a start cell; labels move by their alignment') do
  group = LANDSCAPE.rect_group(row: 1, col: 2, dcol: 3, w: 2, h: 1,
                               group: [{ text: "a" }, { text: "b", alignment_enum: 1, primitive_marker: :label }])
  assert_equal([122, 570, "a"], [group[0][:x], group[0][:y], group[0][:text]])
  assert_equal(18 + 52 * 5 + 50, group[1][:x])
  assert_equal(10.0, LANDSCAPE.calc_col_offset(count: 2, w: 2))
end

assert('canvas rects follow a size change; the layout follows the grid origin') do
  layout = QVK::Layout.new(1280, 720, 16, 9, :landscape)
  assert_equal({ x: 18, y: 52, w: 1244, h: 621 }, layout.control_rect)
  assert_equal({ x: 0, y: 0, w: 1280, h: 720 }, layout.safe_rect)
  layout.reinitialize(720, 1280, 9, 16, :portrait)
  assert_equal({ x: 50, y: 15, w: 620, h: 1250 }, layout.control_rect)
  assert_equal({ x: 0, y: 0, w: 720, h: 1280 }, layout.logical_rect)
  layout.reinitialize(1280, 720, 16, 9, :landscape)
  layout.tick_after(-640, -360, 1280, 720, 16, 9, :landscape, :center)
  assert_equal([18 - 640, 622 - 360], xywh(layout.rect(row: 0, col: 0))[0, 2])
end

assert('fonts, serialize, and Layout answering for $layout') do
  assert_equal(36, LANDSCAPE.font_px_to_pt(48))
  assert_equal(LANDSCAPE.font_size_med / 22, LANDSCAPE.font_relative_size_enum(0))
  assert_equal(48, LANDSCAPE.serialize[:cell_size])
  assert_equal($layout.rect(row: 2, col: 3), Layout.rect(row: 2, col: 3))
  assert_equal(23, Layout.col_max_index)
  assert_equal($layout.rect(row: 2, col: 0, w: 0, h: 0)[:y], 2.to_layout_row)
  assert_true(Grid.origin_center!(force: true).nil? && Grid.origin_name == :center)
  Grid.origin_bottom_left!
end

assert('debug primitives: one border and two labels per cell, then the guides; kept until the colours change') do
  prims = LANDSCAPE.debug_primitives
  assert_true(prims.equal?(LANDSCAPE.debug_primitives))
  assert_equal("row_0_col_0_border", prims[0][:id])
  assert_equal(12 * 24 * 3, prims.count { |p| p[:row] })
  inverted = LANDSCAPE.debug_primitives(invert_colors: true)
  assert_equal(255, inverted[0][:r])
  # The bottom hint tells how to get the other colouring, not the one already shown.
  [[prims, "To invert colors use Layout.debug_primitives(invert_colors: true)"],
   [inverted, "To restore colors use Layout.debug_primitives(invert_colors: false)"]].each do |list, hint|
    assert_equal([hint], list.map { |p| p[:text].to_s }.select { |t| t.start_with?("To ") })
  end
end
