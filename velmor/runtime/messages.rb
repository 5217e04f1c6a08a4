# Long developer texts that other parts of the framework log, in the outline markup the console
# prints. Callable on the module (QVK::Runtime::Messages.messages_reset_via_ctrl_r) and on $qvk.
module QVK
  class Runtime
    module Messages
      extend self

      def messages_check_thermal_state
        "* WARNING: Your game (or some other process on the device) is causing the device to have high temps.\n" \
        "You can get the thermal state of the device using ~$qvk.current_thermal_state~:\n" \
        "#+begin_src\n" \
        "  def tick args\n" \
        "    args.outputs.labels << { x: 640, y: 360, text: \"#{'#{$qvk.current_thermal_state}'}\" }\n" \
        "  end\n" \
        "#+end_src\n" \
        "NOTE: ~$qvk.disable_console~ will also disable the CTRL+R reset behavior.\n"
      end

      def messages_reset_via_ctrl_r
        "* INFO: You pressed CTRL+R which is a key combo reserved by Velmorandi.\n" \
        "Pressing CTRL+R invokes ~$qvk.reset_next_tick~ (safely resetting your game with a convenient key combo).\n" \
        "If you want to disable this behavior, add the following to the top of =main.rb=:\n" \
        "#+begin_src\n" \
        "  $qvk.disable_reset_via_ctrl_r\n" \
        "#+end_src\n" \
        "NOTE: ~$qvk.disable_console~ will also disable the CTRL+R reset behavior.\n"
      end

      # Ctrl+R while the accessibility emulation is on turns the emulation off and resets nothing.
      def messages_a11y_emulation_off_via_ctrl_r
        "* INFO: You pressed CTRL+R while the A11y Emulation was on: it turned the emulation off and did not reset your game.\n" \
        "Press CTRL+R again to reset your game. Turning the emulation back on (~$qvk.a11y_enable!~) within a second\n" \
        "of this CTRL+R resets your game instead of turning the emulation on.\n"
      end

      def messages_stop_music_is_deprecated
        "* WARNING: ~Runtime#stop_music~ is deprecated and will be removed in future versions.\n" \
        "Looping sounds are no longer supported through ~args.outputs.sounds~. To fix this:\n" \
        "1. Migrate over to ~args.audio~ (for more info see type ~args.docs_audio~ in the Console).\n" \
        "2. Delete the usage of ~stop_music~.\n"
      end

      def messages_looping_sounds_behavior_change
        "* WARNING: ~Outputs#sounds~ no longer supports looping (one-time sounds are still supported).\n" \
        "Use ~Args#audio~ instead for looping sounds.\n" \
        "\n" \
        "Instead of:\n" \
        "#+begin_src\n" \
        "  def tick args\n" \
        "    args.outputs.sounds << \"sounds/bg-music.ogg\" if Kernel.tick_count == 0\n" \
        "  end\n" \
        "#+end_src\n" \
        "\n" \
        "Do this:\n" \
        "#+begin_src\n" \
        "  def tick args\n" \
        "    args.audio[:bg_music] = { input: \"sounds/bg-music.ogg\", looping: true }\n" \
        "  end\n" \
        "#+end_src\n" \
        "\n" \
        "An entry can also set ~gain~, ~pitch~ and ~paused~, and you may add further keys of your own to it.\n" \
        "One-time sounds may use ~args.audio~ too.\n"
      end
    end
  end
end
