# The framework's root module. Everything the game programs against lives below it.
module QVK
  VERSION = "6.24"
end
