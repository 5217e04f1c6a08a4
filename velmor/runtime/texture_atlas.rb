# HD texture atlas scan: at VM boot in HD mode, every image below the sprites directory that has
# resolution variants (hero@200.png beside hero.png) is described slot by slot, so the engine can
# draw the variant made for the renderer's current TextureScaleEnum.
module QVK
  module TextureAtlas
    SCALES = [100, 125, 150, 175, 200, 250, 300, 400].freeze
    # An empty slot takes the slot named here, as already filled.
    FALLBACKS = { 125 => 100, 150 => 100, 175 => 150, 200 => 100, 250 => 125, 300 => 150, 400 => 200 }.freeze

    class << self
      def normalize_directory(dir)
        dir = dir.to_s.strip
        dir = "sprites" if dir.empty? || dir == "." || dir == "./" || dir.include?("..")
        dir = dir[1..-1] if dir.start_with?("/")
        dir = dir[0..-2] if dir.end_with?("/")
        dir
      end

      def collect_files(dir, ffi_file, out = [])
        (ffi_file.list(dir) || []).each do |name|
          path = File.join(dir, name)
          stat = ffi_file.stat(path)
          if stat && stat[:file_type] == :directory && !path.start_with?(".")
            collect_files(path, ffi_file, out)
          elsif stat
            out << path
          end
        end
        out
      end

      # Only a leading occurrence of the directory is removed: a file whose own name contains the
      # directory's name keeps it.
      def relative_path(path, dir)
        rest = path.start_with?(dir) ? path[dir.length..-1] : path
        rest.start_with?("/") ? rest[1..-1] : rest
      end

      def atlas_file_entry(path, dir)
        basename_with_extension = File.basename(path)
        parts = QVK::Text.fields(basename_with_extension, ".")
        if parts.length == 1
          name = parts[0]
          extension = nil
        elsif parts.length == 2 && parts[0].empty?
          name = "." + parts[1]
          extension = nil
        elsif parts.length == 2
          name, extension = parts
        else
          name = parts[0..-2].join(".")
          extension = parts[-1]
        end
        at_parts = QVK::Text.fields(name, "@")
        if at_parts.length == 1
          atlas_basename = name
          scale = 100
        elsif at_parts.length == 2
          atlas_basename = at_parts[0]
          scale = at_parts[1].to_i.to_s == at_parts[1] ? at_parts[1].to_i : 100
        else
          atlas_basename = nil
          scale = nil
        end
        relative = relative_path(path, dir)
        { path: relative, dirname: File.dirname(relative), basename: name, atlas_basename: atlas_basename,
          atlas_scale_enum: scale, extension: extension }
      end

      def get_texture_atlas(dir, ffi_file:, cli_arguments:)
        dir = normalize_directory(dir)
        debug = cli_arguments.is_a?(Hash) && cli_arguments.key?(:debug_texture_atlases)
        if debug
          puts "* DETERMINING TEXTURE ATLASES - Begin: #{Time.now}"
          puts "* DETERMINING TEXTURE ATLASES - Search Directory: #{dir}"
        end
        entries = collect_files(dir, ffi_file).map { |path| atlas_file_entry(path, dir) }
        result = {}
        entries.each do |base|
          next unless base[:atlas_scale_enum] == 100 && base[:atlas_basename]
          group = entries.select do |e|
            e[:dirname] == base[:dirname] && e[:atlas_basename] == base[:atlas_basename]
          end
          next unless group.length > 1
          slots = {}
          SCALES.each do |scale|
            slots[scale] = group.find { |e| e[:atlas_scale_enum] == scale }
            slots[scale] ||= slots[FALLBACKS[scale]] if FALLBACKS[scale]
          end
          description = {}
          SCALES.each do |scale|
            slot = slots[scale]
            description[:"texture_#{scale}"] = File.join(dir, slot[:path])
            description[:"texture_#{scale}_scale_enum"] = slot[:atlas_scale_enum]
          end
          result[File.join(dir, base[:path])] = description
        end
        puts "* DETERMINING TEXTURE ATLASES - End: #{Time.now}" if debug
        result
      end
    end
  end

  class Runtime
    def get_texture_atlas(dir)
      arguments = respond_to?(:cli_arguments) ? cli_arguments : {}
      QVK::TextureAtlas.get_texture_atlas(dir, ffi_file: ffi_file, cli_arguments: arguments)
    end
  end
end
