# Script drawing: the primitives the native pass walk hands to the runtime (solids, borders, Arrays,
# screenshots and primitives of unrecognised kind) become FFI::Draw calls here; pixel arrays are
# uploaded; conversion failures become one explanatory error.
module FFI
  class Draw
    def serialize
      ""
    end

    def inspect
      ""
    end

    def to_s
      ""
    end
  end
end

module QVK
  class Runtime
    module Draw
      # nil draws nothing; draw_override draws itself; an OpenEntity is drawn as its Hash.
      def __draw_prologue__(primitive)
        return [:done, nil] if primitive.nil?
        return [:done, primitive.draw_override(ffi_draw)] if primitive.respond_to?(:draw_override)
        primitive = primitive.as_hash if primitive.is_a?(QVK::OpenEntity)
        [:draw, primitive]
      end

      def __anchors__(s)
        [s.respond_to?(:anchor_x) ? s.anchor_x : 0, s.respond_to?(:anchor_y) ? s.anchor_y : 0]
      end

      def draw_solid(primitive)
        state, s = __draw_prologue__(primitive)
        return s if state == :done
        begin
          w = s.w
          h = s.h
          if !w && !h
            ffi_draw.draw_triangle_2(s.x, s.y, s.x2, s.y2, s.x3, s.y3, s.r, s.g, s.b, s.a,
                                     nil, nil, nil, nil, nil, nil, nil, s.blendmode_enum || 1,
                                     s.r2, s.g2, s.b2, s.a2, s.r3, s.g3, s.b3, s.a3)
          else
            anchor_x, anchor_y = __anchors__(s)
            ffi_draw.draw_solid_3(s.x, s.y, w, h, s.r, s.g, s.b, s.a, s.blendmode_enum || 1, anchor_x, anchor_y)
          end
        rescue Exception => e
          raise_conversion_for_rendering_failed(s, e, :solid)
        end
      end

      def draw_border(primitive)
        state, s = __draw_prologue__(primitive)
        return s if state == :done
        begin
          anchor_x, anchor_y = __anchors__(s)
          ffi_draw.draw_border_3(s.x, s.y, s.w, s.h, s.r, s.g, s.b, s.a, s.blendmode_enum || 1, anchor_x, anchor_y)
        rescue Exception => e
          raise_conversion_for_rendering_failed(s, e, :border)
        end
      end

      def draw_sprite(primitive)
        state, s = __draw_prologue__(primitive)
        return s if state == :done
        begin
          w = s.w
          h = s.h
          if !w && !h
            ffi_draw.draw_triangle(s.x, s.y, s.x2, s.y2, s.x3, s.y3, s.r || 255, s.g || 255, s.b || 255,
                                   s.a || 255, s.path || "pixel", s.source_x, s.source_y, s.source_x2, s.source_y2,
                                   s.source_x3, s.source_y3, s.blendmode_enum || 1)
          elsif s.is_a?(Hash)
            ffi_draw.draw_sprite_hash(s)
          else
            anchor_x = s.respond_to?(:anchor_x) ? s.anchor_x : nil
            anchor_y = s.respond_to?(:anchor_y) ? s.anchor_y : nil
            scale_quality_enum = s.respond_to?(:scale_quality_enum) ? s.scale_quality_enum : nil
            ffi_draw.draw_sprite_6(s.x, s.y, w, h, (s.path || "pixel").to_s, s.angle, s.a, s.r, s.g, s.b,
                                   s.tile_x, s.tile_y, s.tile_w, s.tile_h,
                                   s.flip_horizontally ? true : false, s.flip_vertically ? true : false,
                                   s.angle_anchor_x, s.angle_anchor_y, s.source_x, s.source_y, s.source_w, s.source_h,
                                   s.blendmode_enum || 1, anchor_x, anchor_y, scale_quality_enum)
          end
        rescue Exception => e
          raise_conversion_for_rendering_failed(s, e, :sprite)
        end
      end

      def draw_label(primitive)
        state, s = __draw_prologue__(primitive)
        return s if state == :done
        begin
          size_px = s.respond_to?(:size_px) ? s.size_px : nil
          anchor_x = s.respond_to?(:anchor_x) ? s.anchor_x : nil
          anchor_y = s.respond_to?(:anchor_y) ? s.anchor_y : nil
          ffi_draw.draw_label_5(s.x, s.y, (s.text || "").to_s, s.size_enum, s.alignment_enum, s.r, s.g, s.b, s.a,
                                s.font, s.vertical_alignment_enum || 2, s.blendmode_enum || 1, size_px,
                                anchor_x, anchor_y)
        rescue Exception => e
          raise_conversion_for_rendering_failed(s, e, :label)
        end
      end

      def draw_line(primitive)
        state, s = __draw_prologue__(primitive)
        return s if state == :done
        begin
          if s.x2
            ffi_draw.draw_line_2(s.x, s.y, s.x2, s.y2, s.r, s.g, s.b, s.a, s.blendmode_enum || 1)
          else
            w = s.w || 0
            w = 1 if w == 0
            h = s.h || 0
            h = 1 if h == 0
            ffi_draw.draw_line_2(s.x, s.y, s.x + w - 1, s.y + h - 1, s.r, s.g, s.b, s.a, s.blendmode_enum || 1)
          end
        rescue Exception => e
          raise_conversion_for_rendering_failed(s, e, :line)
        end
      end

      def draw_screenshot(primitive)
        state, s = __draw_prologue__(primitive)
        return s if state == :done
        begin
          ffi_draw.draw_screenshot((s.path || "").to_s, s.x, s.y, s.w, s.h, s.angle, s.a, s.r, s.g, s.b,
                                   s.tile_x, s.tile_y, s.tile_w, s.tile_h,
                                   s.flip_horizontally ? true : false, s.flip_vertically ? true : false,
                                   s.angle_anchor_x, s.angle_anchor_y, s.source_x, s.source_y, s.source_w, s.source_h)
        rescue Exception => e
          raise_conversion_for_rendering_failed(s, e, :screenshot)
        end
      end

      def draw_primitive(primitive)
        return nil if primitive.nil?
        case primitive.primitive_marker
        when :solid then draw_solid(primitive)
        when :sprite then draw_sprite(primitive)
        when :label then draw_label(primitive)
        when :line then draw_line(primitive)
        when :border then draw_border(primitive)
        else
          raise "* ERROR:\n#{primitive}\n\nI don't know how to use the above #{primitive.class} with SDL's FFI. Please\n" \
                "add a method on the object called ~primitive_marker~ that\n" \
                "returns :solid, :sprite, :label, :line, or :border. If the object\n" \
                "is a Hash, please add { primitive_marker: :PRIMITIVE_SYMBOL } to the Hash.\n" \
                "\n"
        end
      rescue Exception => e
        pause!
        pretty_print_exception_and_export!(e)
        nil
      end

      # Once per simulation pass: a simulation step that ran no pass (catching up after a late step)
      # encodes the same outputs again, and their screenshots must not be written twice.
      def draw_screenshots
        return nil unless @__screenshots_due__
        @__screenshots_due__ = false
        screenshots = args.outputs.screenshots
        screenshots.each { |shot| draw_screenshot(shot) }
        args.outputs.__screenshots_taken__! unless screenshots.empty?
        nil
      end

      def pixel_arrays
        args.pixel_arrays.each do |name, pixel_array|
          count = pixel_array.pixels.length
          w = pixel_array.width.to_i
          h = pixel_array.height.to_i
          if count == pixel_array.width * pixel_array.height
            ffi_draw.upload_pixel_array(name.to_s, w, h, pixel_array.pixels)
          else
            # Nothing is uploaded; a sprite drawing the name then says why.
            ffi_draw.note_pixel_array_not_uploaded(name.to_s, count, w, h)
          end
        end
        nil
      rescue Exception => e
        pause!
        pretty_print_exception_and_export!(e)
        nil
      end
    end

    # Dormant: VR drawing needs FFI::Draw records with depth, which this engine does not define.
    module DrawVR
    end

    def raise_conversion_for_rendering_failed(primitive, exception, marker = nil)
      raise exception.class, "* ERROR:\n" \
                             "Failed to convert #{primitive} for rendering (#{marker}).\n" \
                             "\n" \
                             "A primitive must respond to :primitive_marker, and then subsequently\n" \
                             "respond to ALL the methods required for that specific marker:\n" \
                             "\n" +
                             QVK::Help.primitive_contract(marker) + "\n" +
                             exception.to_s + "\n"
    end
  end
end
