# The platform the game runs on and its tags: platform?(:desktop), platform?(:linux) ... The name
# comes from the engine when the runtime is made ("Linux" here); games and tools may pretend to be
# another platform with platform= while developing.
module QVK
  class Runtime
    module Platform
      PLATFORM_TAGS = {
        "Mac OS X" => %i[desktop macos osx mac macosx],
        "Windows" => %i[desktop windows win],
        "Linux" => %i[desktop linux nix],
        "Emscripten" => %i[web wasm html emscripten],
        "iOS" => %i[mobile ios touch],
        "Android" => %i[mobile android touch],
        "Steam Deck" => %i[steamdeck steam_deck steam]
      }.freeze

      def platform
        @platform
      end

      def platform=(name)
        unless PLATFORM_TAGS.key?(name)
          lines = PLATFORM_TAGS.keys.map { |key| "  $qvk.platform = \"#{key}\"" }.join("\n")
          raise "* ERROR: Invalid platform was provided.\n" \
                "These are valid platform values:\n" \
                "#+begin_src\n" \
                "  # view platform mappings\n" \
                "  puts $qvk.platform_mappings\n" \
                "#{lines}\n" \
                "#+end_src\n" \
                "\n" \
                "Additionally you can set the ~is_steam_release~ property to emulate Steam Desktop:\n" \
                "\n" \
                "#+begin_src\n" \
                "  $qvk.is_steam_release = true\n" \
                "  puts $qvk.platform?(:steamdesktop) # true\n" \
                "#+end_src\n"
        end
        @platform = name
        @platform_mappings = nil
      end

      def is_steam_release
        @is_steam_release
      end

      def is_steam_release=(value)
        @is_steam_release = value
        @platform_mappings = nil
      end

      def platform_mappings
        @platform_mappings ||= begin
          mappings = {}
          PLATFORM_TAGS.each { |name, tags| mappings[name] = tags.dup }
          mappings["Emscripten"] << :touch if @args && @args.inputs.touch_enabled && @platform == "Emscripten"
          if @is_steam_release
            ["Mac OS X", "Windows", "Linux"].each { |name| mappings[name].concat(%i[steam steam_desktop steamdesktop]) }
          end
          mappings
        end
      end

      # A platform name given instead of a tag answers true for every known name.
      def platform?(tag)
        mappings = platform_mappings
        return true if mappings.key?(tag)
        (mappings[@platform] || []).include?(tag)
      end
    end
  end
end
