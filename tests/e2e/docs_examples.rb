# The checks the guide's examples make of their own lines (tests/e2e/docs_examples.py rewrites them):
# "expr  # => VALUE" and "expr  # raises ClassName: message".
module DocExamples
  WORD = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_".freeze

  # The value a "# => " comment states: the longest beginning of it that ends at a word's end and is a
  # Ruby literal, as [value]; nil when the comment begins with prose. So "{x: 0.0, y: 1.0}: the
  # product" states the Hash and "12 (keys are Strings)" states 12. A ";" ends the value ("true;
  # false when locked" states true; the reader would take "true; false" as two statements).
  def self.stated(comment)
    comment = comment.split(";").first.to_s
    comment.length.downto(1) do |n|
      next if n < comment.length && WORD.include?(comment[n])
      text = comment[0, n].strip
      next if text.empty?
      begin
        return [QVK::Codegen.eval_hash(text)]
      rescue Exception
        next
      end
    end
    nil
  end

  # Equal, with Floats equal to 6 significant digits (the engine computes many in single precision).
  def self.same?(a, b)
    if a.is_a?(Float) || b.is_a?(Float)
      a.is_a?(Numeric) && b.is_a?(Numeric) && (a - b).abs <= 1e-6 * [1.0, a.abs, b.abs].max
    elsif a.is_a?(Hash) && b.is_a?(Hash)
      a.size == b.size && a.all? { |k, v| b.key?(k) && same?(v, b[k]) }
    elsif a.is_a?(Array) && b.is_a?(Array)
      a.size == b.size && a.each_index.all? { |i| same?(a[i], b[i]) }
    else
      a == b
    end
  end
end

def __doc_expect__(value, comment, page, line)
  stated = DocExamples.stated(comment)
  if stated && !DocExamples.same?(value, stated[0])
    raise "#{page}:#{line}: the line gives #{value.inspect}, the page says # => #{comment}"
  end
  value
end

def __doc_raises__(class_name, message, page, line)
  begin
    yield
  rescue Exception => e
    return nil if e.class.to_s == class_name && e.message.include?(message)
    raise "#{page}:#{line}: the line raised #{e.class}: #{e.message[0, 300]}, " \
          "the page says # raises #{class_name}: #{message}"
  end
  raise "#{page}:#{line}: the line raised nothing, the page says # raises #{class_name}: #{message}"
end
