# Deprecated runtime methods.
#
# STAND-IN: the deprecated runtime methods and their messages replace this empty module.
module QVK
  class Runtime
    module Deprecated
    end
  end
end
