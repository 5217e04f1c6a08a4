# The outputs model: what a game pushes into args.outputs.
#
# STAND-IN: the outputs model (collections, clearing, background colours, render targets, pixel
# arrays, watch labels) and the primitive classes replace this; until then the classes the engine
# looks up at boot exist.
module AttrSprite
end

class QVKTopLevelOutputs
end
