# Removed forms of the outputs API: assigning a collection, the old static background colour and
# + on a collection. Each puts a search of the game's source into the console prompt, then raises.
module QVK
  module OutputsDeprecated
    COLLECTIONS = %i[solids sprites lines labels borders primitives reserved static_triangles static_solids
                     static_sprites static_lines static_labels static_borders static_primitives
                     static_reserved].freeze

    COLLECTIONS.each do |name|
      define_method("#{name}=") do |_value|
        QVK::Primitive.__set_console_command__(
          "$qvk.grep_source(#{[".#{name} =", 'remove assignment and use << or .clear instead.'].inspect})"
        )
        raise "* ERROR:\n" \
              "The #{name} property on outputs no longer supports\n" \
              "reassignment. Please use the << operator instead. Or if you need to\n" \
              "clear it use the .clear method instead.\n" \
              "\n"
      end
    end

    def self.raise_renamed(old_name, new_name)
      pattern = old_name.end_with?("=") ? ".#{old_name[0..-2]} =" : ".#{old_name}"
      QVK::Primitive.__set_console_command__(
        "$qvk.grep_source(#{[pattern, "property name changed to #{new_name}."].inspect})"
      )
      raise "* ERROR:\n" \
            "The property outputs.#{old_name} has been renamed.\n" \
            "Use outputs.#{new_name} instead.\n" \
            "\n"
    end

    def static_background_color=(_value)
      OutputsDeprecated.raise_renamed("static_background_color=", "background_color=")
    end

    def static_background_color
      OutputsDeprecated.raise_renamed("static_background_color", "background_color")
    end
  end

  module FlatArrayDeprecated
    def +(_other)
      name = respond_to?(:reference_name) && reference_name ? reference_name : QVK.module_name(self.class)
      pairs = [[".#{name} +=", "change the += operator to <<."], [".#{name} =", "remove assignment and use <<."],
               [".#{name} +", "change + operator to <<."]]
      QVK::Primitive.__set_console_command__("$qvk.grep_source(#{pairs.map(&:inspect).join(', ')})")
      raise "* ERROR:\n" \
            "The + has been deprecated on the output collection\n" \
            "named args.outputs.#{name}.\n" \
            "\n"
    end
  end
end
