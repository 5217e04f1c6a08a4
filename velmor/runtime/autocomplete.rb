# Console autocomplete on the runtime.
#
# STAND-IN: autocomplete replaces this empty module.
module QVK
  class Runtime
    module Autocomplete
    end
  end
end
