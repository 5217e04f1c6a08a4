# The developer console's button bar (QVK::Console::Menu): black buttons with white borders in the
# top-right cells of the layout grid while the console is visible; a click runs the button's menu
# method (scrolling, closing, recording, replay, reset, diagnostics, docs, the itch wizard).
module QVK
  class Console
    class Menu
      attr_accessor :buttons

      def initialize(console)
        @console = console
        @menu_shown = :hidden
        @buttons = []
      end

      def menu_shown
        @menu_shown
      end

      def record_clicked
        $recording.start(100)
      end

      def replay_clicked
        $replay.start("replay.txt", speed: 1)
      end

      def reset_clicked
        $qvk.reset
      end

      def scroll_up_clicked
        @console.scroll_up_half
      end

      def scroll_down_clicked
        @console.scroll_down_half
      end

      def scroll_end_clicked
        @console.scroll_to_bottom
      end

      def show_menu_clicked
        @menu_shown = :visible
      end

      def hide_menu_clicked
        @menu_shown = :hidden
      end

      def close_clicked
        @menu_shown = :hidden
        @console.hide
      end

      def framerate_diagnostics_clicked
        @console.scroll_to_bottom
        $qvk.framerate_diagnostics
      end

      def itch_wizard_clicked
        @console.scroll_to_bottom
        $wizards.itch.restart
      end

      def docs_clicked
        QVK.openurl(docs_url)
      end

      # The online documentation's address (a setting of the build, overridable by a game).
      def docs_url
        @docs_url ||= "https://velmorandi.org/docs"
      end

      attr_writer :docs_url

      def custom_buttons
        []
      end

      def serialize
        { not_supported: to_s }
      end

      def rect_for_layout(row, col)
        Console.layout_rect(row: row, col: col, w: 2, h: 1)
      end

      def button(id:, row:, col:, text:, method:)
        rect = rect_for_layout(row, col)
        half = @console.font_style.line_height_px / 2
        primitives = [
          rect.merge(r: 0, g: 0, b: 0, a: 255, primitive_marker: :solid),
          rect.merge(r: 255, g: 255, b: 255, a: 255, primitive_marker: :border)
        ]
        wrap_text(text, 5).each_with_index do |line, i|
          primitives << { x: rect[:x] + rect[:w] / 2, y: rect[:y] + rect[:h] / 2 + half - i * (half + 2), text: line,
                          size_enum: -3, alignment_enum: 1, r: 255, g: 255, b: 255, a: 255,
                          primitive_marker: :label }
        end
        { id: id, rect: rect, text: text, method: method, primitives: primitives }
      end

      def tick(args)
        return unless @console.visible?
        max = Console.layout_col_max_index
        @buttons = if $qvk.production
                     [button(id: :replay, row: 0, col: max - 1, text: "start replay", method: :replay_clicked),
                      button(id: :record, row: 0, col: max - 3, text: "record gameplay", method: :record_clicked),
                      button(id: :close, row: 0, col: max - 5, text: "close console", method: :close_clicked),
                      button(id: :scroll_up, row: 1, col: max - 1, text: "scroll up", method: :scroll_up_clicked),
                      button(id: :scroll_down, row: 1, col: max - 3, text: "scroll down", method: :scroll_down_clicked),
                      button(id: :scroll_end, row: 1, col: max - 5, text: "scroll end", method: :scroll_end_clicked)]
                   elsif @menu_shown == :hidden
                     [button(id: :show_menu, row: 0, col: max - 1, text: "show menu", method: :show_menu_clicked)]
                   else
                     [button(id: :scroll_up, row: 0, col: max - 9, text: "scroll up", method: :scroll_up_clicked),
                      button(id: :scroll_down, row: 0, col: max - 7, text: "scroll down", method: :scroll_down_clicked),
                      button(id: :scroll_end, row: 0, col: max - 5, text: "scroll end", method: :scroll_end_clicked),
                      button(id: :close, row: 0, col: max - 3, text: "close console", method: :close_clicked),
                      button(id: :hide_menu, row: 0, col: max - 1, text: "hide menu", method: :hide_menu_clicked),
                      button(id: :record, row: 1, col: max - 7, text: "record gameplay", method: :record_clicked),
                      button(id: :replay, row: 1, col: max - 5, text: "start replay", method: :replay_clicked),
                      button(id: :framerate_diagnostics, row: 1, col: max - 3, text: "framerate diagnostics",
                             method: :framerate_diagnostics_clicked),
                      button(id: :reset, row: 1, col: max - 1, text: "reset game", method: :reset_clicked),
                      button(id: :docs, row: 2, col: max - 1, text: "docs", method: :docs_clicked),
                      button(id: :itch_wizard, row: 2, col: max - 3, text: "itch wizard", method: :itch_wizard_clicked)]
                   end
        @buttons += custom_buttons
        @buttons.each { |b| args.outputs.reserved.concat(b[:primitives]) }
        mouse = args.inputs.mouse
        return unless mouse.click
        hit = @buttons.find { |b| inside?(mouse, b[:rect]) }
        return unless hit
        mouse.click = nil
        hit[:method].is_a?(Proc) ? hit[:method].call : send(hit[:method])
      end

      private

      def inside?(mouse, rect)
        return mouse.inside_rect?(rect) if mouse.respond_to?(:inside_rect?)
        mouse.x >= rect[:x] && mouse.x <= rect[:x] + rect[:w] && mouse.y >= rect[:y] && mouse.y <= rect[:y] + rect[:h]
      end

      def wrap_text(text, width)
        lines = []
        current = nil
        text.split(" ").each do |word|
          if current && current.length + 1 + word.length <= width
            current = "#{current} #{word}"
          else
            lines << current if current
            current = word
          end
        end
        lines << current if current
        lines
      end
    end
  end
end
