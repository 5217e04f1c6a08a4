# Pieces of other framework units that the outputs model, the primitive classes and script drawing
# call before those units exist. Each is defined only when nothing defined it before, so the real
# unit wins whichever of the two is compiled first; delete each once its unit has landed.
