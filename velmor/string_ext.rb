# String and Symbol additions: character editing for text input, word wrapping and indentation for
# console and documentation output, justification that repeats whole pad strings, and Symbol
# forwards to the String versions.

class String
  include ValueType

  alias_method :__original_strip__, :strip unless method_defined?(:__original_strip__)

  # Each line of text as lines no longer than width where it can be, broken at spaces. A line that
  # fits is kept whole; a longer one keeps its leading blanks and the spaces between its words, and
  # loses the spaces where it breaks, so no line it gives begins or ends with a break's blanks. A
  # word longer than width keeps a line of its own.
  def self.wrapped_lines(text, width)
    result = []
    text.lines.each do |raw|
      line = raw.rstrip
      if line.length < width
        result << "#{line}\n"
        next
      end
      current = nil
      blanks = 0 # spaces before the next word, beyond the one that joins it
      QVK::Text.fields(line, " ").each do |word|
        if word.empty?
          blanks += 1
        elsif current.nil?
          current = blanks == 0 ? word : (" " * blanks) + word
          blanks = 0
        elsif current.length + blanks + 1 + word.length <= width
          current = blanks == 0 ? "#{current} #{word}" : "#{current}#{" " * (blanks + 1)}#{word}"
          blanks = 0
        else
          result << "#{current}\n"
          current = word
          blanks = 0
        end
      end
      result << "#{current}\n"
    end
    result
  end

  def char_byte
    return nil if empty?
    self[0].bytes[0]
  end

  def insert_character_at(index, character)
    chars.insert(index, character).join
  end

  def excluding_character_at(index)
    list = chars
    list.delete_at(index)
    list.join
  end

  def excluding_last_character
    return "" if length <= 1
    self[0..-2]
  end

  def end_with_bang?
    self[-1] == "!"
  end

  def without_ending_bang
    end_with_bang? ? self[0..-2] : self
  end

  def wrapped_lines(width)
    String.wrapped_lines(self, width)
  end

  def wrap(width)
    wrapped_lines(width).join.rstrip
  end

  def multiline?
    include?("\n")
  end

  def indent_lines(count, character = " ")
    prefix = character * count
    index = -1
    lines.map { |line| index += 1; index == 0 ? line : "#{prefix}#{line}" }.join
  end

  def indent(count, indent_char: "  ", pad_line_with_space: false)
    prefix = indent_char * (count < 0 ? 0 : count)
    prefix += " " if pad_line_with_space
    lines.map { |line| "#{prefix}#{line}" }.join
  end

  def quote
    "\"#{self}\""
  end

  def trim
    strip
  end

  def trim!
    strip!
  end

  def ltrim
    lstrip
  end

  def ltrim!
    lstrip!
  end

  def rtrim
    rstrip
  end

  def rtrim!
    rstrip!
  end

  def strip
    String.new(__original_strip__)
  end

  def ljust(width, pad = " ")
    return self if length >= width
    self + pad * (width - length)
  end

  def rjust(width, pad = " ")
    return self if length >= width
    pad * (width - length) + self
  end

  def serialize
    self
  end
end

class Symbol
  include ValueType

  def include?(text)
    to_s.include?(text)
  end

  def end_with?(text)
    to_s.end_with?(text)
  end

  def start_with?(text)
    to_s.start_with?(text)
  end

  def end_with_bang?
    to_s.end_with_bang?
  end

  def without_ending_bang
    to_s.without_ending_bang.to_sym
  end

  def gsub(*args)
    to_s.gsub(*args)
  end
end
