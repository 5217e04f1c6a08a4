# Extensions every script object gets.

# STAND-IN: the framework's Object#method_missing with its developer error text and suggestions is
# built with the object extensions; until then an undefined method raises the plain undefined-method
# NoMethodError. The Hash accessors keep this method as their fallback (__original_method_missing__).
class Object
  def method_missing(name, *args, &block)
    raise NoMethodError.new("undefined method '#{name}' for #{self.class}", name, args)
  end
end
