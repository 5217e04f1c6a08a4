# Runtime methods over FFI::Misc: text measurement, XML and JSON parsing, UUIDs and native extensions.
module QVK
  class Runtime
    module MiscServices
      # [w, h] of a label of this text at a size enum or at a pixel size, measured at the size the
      # label draws at: size_px exactly, whole or not, or for a size enum 2 * size_enum + 22 without
      # the fraction the label drops. As labels do, a size_px of 0 or less leaves the size enum in
      # force. The keywords replace the positional size and font; a nil font is the default font.
      def calcstringbox(text = nil, size_enum_arg = 0, font_arg = "font.ttf", size_enum: nil, size_px: nil, font: nil)
        text = text.nil? ? "" : text.to_s
        size = size_enum.nil? ? size_enum_arg : size_enum
        font = font_arg if font.nil?
        unless size_px.nil? || size_px.is_a?(Numeric)
          raise TypeError, "~size_px:~ must be a number or nil, not #{size_px.class}."
        end
        __calcstringbox__(text, size, font, size_px && size_px > 0 ? size_px : nil)
      end

      def calcstringbox_h(text = nil, size_enum_arg = 0, font_arg = "font.ttf", size_enum: nil, size_px: nil, font: nil)
        w, h = calcstringbox(text, size_enum_arg, font_arg, size_enum: size_enum, size_px: size_px, font: font)
        { w: w, h: h }
      end

      def text_font
        nil
      end

      def parse_xml(text, strip = true)
        @ffi_misc.parse_xml(text, strip)
      end

      def parse_xml_file(path, strip = true)
        @ffi_misc.parse_xml_file(path, strip)
      end

      def parse_json(text)
        @ffi_misc.parse_json(text)
      end

      def parse_json_file(path)
        @ffi_misc.parse_json_file(path)
      end

      def create_uuid
        @ffi_misc.create_uuid
      end

      # Loads native/linux-amd64/<name>.so from the game and runs its registration.
      def dlopen(name)
        @ffi_misc.qvk_dlopen(name)
      end

      def get_dlopen_path(*args)
        @ffi_misc.get_dlopen_path(*args)
      end

      def __calcstringbox__(text, size, font, size_px = nil)
        size = (size || 0).to_f
        font = font.to_s unless font.nil?
        size_px ? @ffi_misc.calcstringbox(text, size, font, size_px.to_f) : @ffi_misc.calcstringbox(text, size, font)
      end
    end
  end
end
