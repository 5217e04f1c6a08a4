# The framework's top-level sequence: the object the game's app/main.rb defines its methods on.
$top_level = self
