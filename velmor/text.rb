# Cutting text into fields and words the same way before and after the game starts ticking. Once it
# ticks, String#split is the engine's native one, which drops trailing empty fields even with a limit
# of -1 and cuts at every single space, runs of blanks and tabs left as they are (docs/ruby.md):
# framework code that needs every field of a line, a path or a name, or the words of a text, cuts
# them here. Any thread that runs script code; no state.
module QVK
  module Text
    # Every field of text between the occurrences of separator (a String of one or more
    # characters), the empty ones included wherever they are: "a,b,," gives "a", "b", "" and "";
    # an empty text gives no field. The interpreter's own split does the cutting in C, but for a
    # single space.
    def self.fields(text, separator)
      text = text.to_s
      return space_fields(text) if separator == " "
      return text.__original_split__(separator, -1) if text.respond_to?(:__original_split__)
      text.split(separator, -1)
    end

    # fields(text, " "): the interpreter's split reads " " as runs of blanks (see words), so the
    # single spaces are found one by one.
    def self.space_fields(text)
      return [] if text.empty?
      found = []
      at = 0
      while (space = text.index(" ", at))
        found << text[at, space - at]
        at = space + 1
      end
      found << text[at, text.length - at]
      found
    end

    # The words of text: the pieces between runs of blanks (spaces, tabs, line ends), with no empty
    # word for blanks at either end or for a run inside: " a  b\tc\n" gives "a", "b" and "c". The
    # interpreter's own split with " " does the cutting in C.
    def self.words(text)
      text = text.to_s
      return text.__original_split__(" ") if text.respond_to?(:__original_split__)
      text.split(" ")
    end
  end
end
