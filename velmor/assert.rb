# Assertions handed to each test method (test_x args, assert). A failed assertion raises.
module QVK
  class Assert
    attr_reader :assertion_performed

    def initialize
      @assertion_performed = false
    end

    def ok!
      @assertion_performed = true
      nil
    end

    def true!(value, message = nil)
      @assertion_performed = true
      raise "#{value} was not truthy.\n#{message}" unless value
      nil
    end

    def false!(value, message = nil)
      @assertion_performed = true
      raise "#{value} was not falsey.\n#{message}" if value
      nil
    end

    def equal!(actual, expected, message = nil)
      @assertion_performed = true
      unless actual == expected
        raise "actual:\n#{text_of(actual)}\n\ndid not equal\n\nexpected:\n#{expected}\n#{message}"
      end
      nil
    end

    def not_equal!(actual, expected, message = nil)
      @assertion_performed = true
      if actual == expected
        raise "actual:\n#{text_of(actual)}\n\nequaled\n\nexpected:\n#{expected}\n#{message}"
      end
      nil
    end

    def nil!(value, message = nil)
      @assertion_performed = true
      raise "#{value} was supposed to be nil, but wasn't.\n#{message}" unless value.nil?
      nil
    end

    private

    def text_of(value)
      value.nil? ? "(nil)" : value.to_s
    end
  end
end
