# Cutting text into fields the same way before and after the game starts ticking. Once it ticks,
# String#split is the engine's native one, which drops trailing empty fields even with a limit of -1
# (docs/ruby.md): framework code that needs every field of a line, a path or a name cuts it here.
# Any thread that runs script code; no state.
module QVK
  module Text
    # Every field of text between the occurrences of separator (a String of one or more
    # characters), the empty ones included wherever they are: "a,b,," gives "a", "b", "" and "";
    # an empty text gives no field. The interpreter's own split does the cutting in C.
    def self.fields(text, separator)
      text = text.to_s
      return text.__original_split__(separator, -1) if text.respond_to?(:__original_split__)
      text.split(separator, -1)
    end
  end
end
