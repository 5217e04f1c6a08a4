# Help texts that developer error messages quote: what each primitive must answer, and how to make
# a class serialisable (or a too-large game state manageable). Every line ends with a line feed.
module QVK
  class Help
    def self.__lines__(*lines)
      lines.map { |line| "#{line}\n" }.join
    end

    def self.primitive_contract(marker)
      case marker
      when :label then label_contract
      when :solid, :border then solid_border_contract
      when :sprite then sprite_contract
      else "No contract found for primitive #{marker}. The supported primitives are :label, :solid, :border, :sprite."
      end
    end

    def self.label_contract
      __lines__("* :label (if :primitive_marker returns :label)", "** :x, :y, :text", "** :size_enum", "default: 0",
                "negative value means smaller text", "positive value means larger text",
                "** :alignment_enum default: 0", "default: 0", "0: left aligned, 1: center aligned, 2: right aligned",
                "** :r, :g, :b, :a", "default: 0's for rgb and 255 for a", "** :font", "default nil",
                "path to ttf file")
    end

    def self.solid_border_contract
      __lines__("* :solid, :border (if :primitive_marker returns :solid or :border)",
                "** :x, :y, :w, :h, :r, :g, :b, :a", "* :solid", "** :x2, :y2, :x3, :y3", "default: nil",
                "note: these properties are needed for rendering a solid within the bounds of a triangle,",
                "      and are consulted if :w and :h are nil")
    end

    def self.sprite_contract
      __lines__("* :sprite (if :primitive_marker returns :sprite)", "** :x, :y, :w, :h", "** :angle,",
                "default for angle: 0 (0 to 360 degrees)",
                "default for angle_anchor_(x|y): 0 (decimal value between 0 and 1.0, 0.5 means center)",
                "** :r, :g, :b, :a", "** :tile_x, :tile_y",
                "default: 0, x, y offset for sprite to crop at (origin is top left)", "** :tile_w, :tile_h",
                "default: -1, width and height of crop (-1 means full width and height)",
                "** :flip_horizontally, :flip_vertically", "default: falsey value", "** :blendmode_enum",
                "default: 1", "** :source_x, :source_y",
                "default: 0, x, y offset for sprite to crop at (origin is bottom left)", "** :source_w, :source_h",
                "default: -1, width and height of crop (-1 means full width and height)",
                "** :flip_horizontally, :flip_vertically", "** :x2, :y2, :x3, :y3", "default: nil",
                "note: these properties are needed for rendering a sprite within the bounds of a triangle,",
                "      and are considered if :w and :h are nil", "** :source_x2, :source_y2, :source_x3, :source_y3",
                "default: nil",
                "note: these properties are needed for rendering a sprite within the bounds of a triangle,",
                "      deliniating the crop of the source sprite that will be rendered.",
                "      these values are consulted if :w and :h are nil")
    end

    def self.code_for_class_attributes_as_hash(klass)
      attributes = klass.respond_to?(:attributes) ? klass.attributes : nil
      return "{ }" unless attributes
      "{ #{attributes.map { |a| "#{a}: #{a}" }.join(', ')} }".gsub("  ", " ")
    end

    def self.serialization_implementation_help(klass)
      __lines__("* WARNING: #{klass} does not support serialization. Returning nil.",
                "Please override the :serialize method and return a hash so that",
                "#{klass} can be persisted to disk in the event of an exception.",
                "Here is an example of what you need to do:",
                "#+begin_src ruby",
                "class #{klass}",
                "  # 1. Create a serialize method that returns a hash with all of",
                "  #    the values you care about.",
                "  def serialize",
                "    #{code_for_class_attributes_as_hash(klass)}",
                "  end",
                "",
                "  # 2. Override the inspect method and return ~serialize.to_s~.",
                "  def inspect",
                "    serialize.to_s",
                "  end",
                "",
                "  # 3. Override to_s and return ~serialize.to_s~.",
                "  def to_s",
                "    serialize.to_s",
                "  end",
                "end",
                "#+end_src")
    end

    def self.serialization_too_large
      __lines__("* WARNING:",
                "The serialization result of qvk.serialize_state was larger than 20,000 characters. It's",
                "unlikely a string this large will deserialize correctly. You'll need to manually partition the object.",
                "",
                "Here is an example of how you would serialize really large state objects:",
                "#+begin_src ruby",
                "  # 1. serialize the state without its two big sub-hierarchies",
                "  top_level = args.qvk.serialize_state(args.state.as_hash.reject do |k, _|",
                "    k == :some_sub_hierarchy || k == :some_other_sub_hierarchy",
                "  end)",
                "  # 2. serialize each of the two sub-hierarchies",
                "  some_sub_hierarchy = args.qvk.serialize_state(args.state.some_sub_hierarchy)",
                "  some_other_sub_hierarchy = args.qvk.serialize_state(args.state.some_other_sub_hierarchy)",
                "  # 3. write the three texts to files",
                "  args.qvk.write_file \"top_level.txt\", top_level",
                "  args.qvk.write_file \"some_sub_hierarchy.txt\", some_sub_hierarchy",
                "  # 4. ... and the last one",
                "  args.qvk.write_file \"some_other_sub_hierarchy.txt\", some_other_sub_hierarchy",
                "#+end_src",
                "",
                "And here is how you'd rehydrate the state:",
                "#+begin_src ruby",
                "  args.state = args.qvk.deserialize_state(\"top_level.txt\")",
                "  args.state.some_sub_hierarchy = args.qvk.deserialize_state(\"some_sub_hierarchy.txt\")",
                "  args.state.some_other_sub_hierarchy = args.qvk.deserialize_state(\"some_other_sub_hierarchy.txt\")",
                "#+end_src")
    end
  end
end
