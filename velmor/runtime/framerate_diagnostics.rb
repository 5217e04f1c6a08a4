# The framerate diagnostics: the report the warning points to (draw calls, Array primitives and the
# primitive counts captured with the last warning) and the on-screen overlay for outputs.debug.
module QVK
  class Runtime
    module Framerate
      COMMUNITY_HELP_URL = "https://velmorandi.example/community"

      CAPTURED_COLLECTIONS = %i[solids static_solids sprites static_sprites primitives static_primitives labels
                                static_labels lines static_lines borders static_borders debug static_debug].freeze

      def framerate_diagnostics
        @framerate_diagnostics_requested = true
        nil
      end

      def __capture_framerate_diagnostics__
        outputs = @args.outputs
        @framerate_captured_diagnostics = CAPTURED_COLLECTIONS.each_with_object({}) do |name, counts|
          counts["#{name}_length".to_sym] = outputs.respond_to?(name) ? outputs.send(name).length : 0
        end
      end

      def framerate_get_diagnostics
        counts = @framerate_captured_diagnostics || {}
        rows = CAPTURED_COLLECTIONS.map do |name|
          "#{"#{name}:".ljust(19)}#{counts["#{name}_length".to_sym]}\n"
        end
        "* INFO: Framerate Diagnostics\n" \
        "You can display these diagnostics using:\n" \
        "\n" \
        "#+begin_src\n" \
        "  def tick args\n" \
        "    # ....\n" \
        "\n" \
        "    # IMPORTANT: Put this at the END of the ~tick~ method.\n" \
        "    args.outputs.debug << args.qvk.framerate_diagnostics_primitives\n" \
        "  end\n" \
        "#+end_src\n" \
        "\n" \
        "** Draw Calls: ~<<~ Invocation Perf Counter\n" \
        "Here is how many times ~args.outputs.PRIMITIVE_ARRAY <<~ was called:\n" \
        "\n" \
        "  #{$perf_counter_outputs_push_count} times invoked.\n" \
        "\n" \
        "If the number above is high, consider pushing a whole collection at once.\n" \
        "\n" \
        "Instead of:\n" \
        "#+begin_src\n" \
        "  args.state.sprites.each do |s|\n" \
        "    args.outputs.sprites << s\n" \
        "  end\n" \
        "#+end_src\n" \
        "\n" \
        "Do this:\n" \
        "#+begin_src\n" \
        "  args.outputs.sprites << args.state.sprites.map { |s| s }\n" \
        "#+end_src\n" \
        "\n" \
        "** Array Primitives\n" \
        "~Primitives~ represented as an ~Array~ (~Tuple~) are great for prototyping, but are not as performant as using a ~Hash~.\n" \
        "\n" \
        "Here is the number of ~Array~ primitives that were encountered:\n" \
        "\n" \
        "  #{$perf_counter_primitive_is_array} Array Primitives.\n" \
        "\n" \
        "If the number above is high, consider converting them to hashes. For example:\n" \
        "#+begin_src\n" \
        "  # Array\n" \
        "  args.outputs.sprites << [0, 0, 100, 100, \"sprites/square/blue.png\"]\n" \
        "\n" \
        "  # Hash\n" \
        "  args.outputs.sprites << { x: 0, y: 0, w: 100, h: 100, path: \"sprites/square/blue.png\" }\n" \
        "#+end_src\n" \
        "\n" \
        "You can find out where Array primitives are created by adding this at the top of ~tick~:\n" \
        "#+begin_src\n" \
        "  def tick args\n" \
        "    $qvk.warn_array_primitives!\n" \
        "    # ...\n" \
        "  end\n" \
        "#+end_src\n" \
        "\n" \
        "** Primitive Counts\n" \
        "Here are the draw counts ordered by lowest to highest z order:\n" \
        "\n" \
        "PRIMITIVE          COUNT\n" \
        "#{rows.join}" \
        "\n" \
        "** Additional Help\n" \
        "Come to the community channel for help with performance issues: #{COMMUNITY_HELP_URL}\n" \
        "Source code for these diagnostics can be found in this folder under: =./docs/oss/velmor=.\n"
      end

      def get_framerate_diagnostics
        framerate_get_diagnostics
      end

      def framerate_diagnostics_primitives
        label = { x: 5, r: 255, g: 255, b: 255, size_enum: -2 }
        texts = ["More Info via Velmorandi Console: $qvk.framerate_diagnostics",
                 format("FPS: %.2f", current_framerate),
                 "Draw Calls: #{$perf_counter_outputs_push_count}",
                 "Array Primitives: #{$perf_counter_primitive_is_array}",
                 "Mouse: #{@args.inputs.mouse.point}"]
        [{ x: 0, y: 93.from_top, w: 500, h: 93, a: 128 }.solid!] +
          texts.each_with_index.map { |text, i| label.merge(y: (5 + 15 * i).from_top, text: text) }
      end

      def current_framerate_primitives
        framerate_diagnostics_primitives
      end
    end
  end
end
