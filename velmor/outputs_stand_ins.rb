# Pieces of other framework units that the outputs model, the primitive classes and script drawing
# call before those units exist. Each is defined only when nothing defined it before, so the real
# unit wins whichever of the two is compiled first; delete each once its unit has landed.

# STAND-IN: the documentation unit's primitive contracts (the texts the conversion errors quote).
module QVK
  unless const_defined?(:Help)
    class Help
      def self.primitive_contract(marker)
        case marker
        when :label then label_contract
        when :solid, :border then solid_border_contract
        when :sprite then sprite_contract
        else "No contract found for primitive #{marker}. The supported primitives are :label, :solid, :border, :sprite."
        end
      end

      def self.label_contract
        ["* :label (if :primitive_marker returns :label)", "** :x, :y, :text", "** :size_enum", "default: 0",
         "negative value means smaller text", "positive value means larger text", "** :alignment_enum default: 0",
         "default: 0", "0: left aligned, 1: center aligned, 2: right aligned", "** :r, :g, :b, :a",
         "default: 0's for rgb and 255 for a", "** :font", "default nil", "path to ttf file"].join("\n")
      end

      def self.solid_border_contract
        ["* :solid, :border (if :primitive_marker returns :solid or :border)", "** :x, :y, :w, :h, :r, :g, :b, :a",
         "* :solid", "** :x2, :y2, :x3, :y3", "default: nil",
         "note: these properties are needed for rendering a solid within the bounds of a triangle,",
         "      and are consulted if :w and :h are nil"].join("\n")
      end

      def self.sprite_contract
        ["* :sprite (if :primitive_marker returns :sprite)", "** :x, :y, :w, :h"].join("\n")
      end
    end
  end
end
