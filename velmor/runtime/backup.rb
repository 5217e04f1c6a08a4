# Source backups: every time hot reload picks up a changed source file, a copy of it is written below
# the base directory in tmp/src_backup, as the file's latest copy and as a dated archive copy, and the
# change list (src_backup_changes.txt and its HTML page) is rewritten. The development server serves
# these files; a build on another device polls the list and fetches the latest copies.
# Simulation thread; every write goes through FFI::File#write_root.
module QVK
  class Backup
    CHANGES_FILE = "src_backup_changes.txt"
    CHANGES_PAGE = "src_backup_changes.html"
    INDEX_PAGE = "src_backup_index.html"
    STYLE_SHEET = "src_backup.css"
    # The folder of the copies of source paths that have no flat name of their own.
    BY_PATH = "by_path"

    # The start and end both pages share; each page's own body goes between them.
    PAGE_START = <<~HTML
      <!DOCTYPE html>
      <html>
        <head>
          <meta charset="utf-8">
          <title>Velmorandi Source Code Backup</title>
          <link rel="stylesheet" href="/src_backup.css">
        </head>
        <body>
          <h1>Velmorandi Source Code Backup</h1>
    HTML
    PAGE_END = <<~HTML
        </body>
      </html>
    HTML

    CHANGES_TEMPLATE = PAGE_START + <<~HTML + PAGE_END
          <button id="open-archive" type="button">Open Archive on Computer</button>
          <p>Location: {{location}}</p>
          <h2>Backup Archive</h2>
          <h3>Recently Changed</h3>
          <ul>
      {{content}}
          </ul>
          <script>
            document.getElementById("open-archive").addEventListener("click", function () {
              fetch("/velmor/eval/", {
                method: "POST",
                headers: { "Content-Type": "application/json" },
                body: JSON.stringify({ code: "$qvk.open_game_dir(\\"../tmp/src_backup/archived\\")" })
              });
            });
          </script>
    HTML

    class << self
      def backup_directory
        "tmp/src_backup"
      end

      # The clock of the copies' names and of the change list; one place so a run can be replayed
      # against a fixed time.
      def backup_time
        Time.now
      end

      # Called by the hot reload for every changed source file it picks up.
      def backup_create(path, ffi_file:, production: false)
        backup_create_index(ffi_file: ffi_file)
        return nil if production
        path = path.to_s
        return nil if path.include?("src_backup")
        unless @changes_started
          # Each run starts its change list afresh.
          @changes_started = true
          ffi_file.write_root("#{backup_directory}/#{CHANGES_FILE}", "")
        end
        changes = backup_load_changes(ffi_file: ffi_file)
        entry = backup_file(path, ffi_file: ffi_file)
        changes[path] = { time: entry[:at], latest_file: entry[:path], key: path } if entry
        backup_write_changes(changes, ffi_file: ffi_file)
        entry
      end

      # The change list as a Hash from source path to { time:, latest_file:, key: }, in file order. A
      # line that is not one entry is left out, and the log says so: the list is rewritten without it.
      def backup_load_changes(ffi_file:)
        text = ffi_file.read("#{backup_directory}/#{CHANGES_FILE}") || ""
        changes = {}
        text.split("\n").each_with_index do |line, index|
          next if line.strip.empty?
          entry = parse_change_line(line)
          if entry.is_a?(String)
            report_bad_change_line(index + 1, line, entry)
            next
          end
          latest_file, time, key = entry
          changes[key] = { time: time, latest_file: latest_file, key: key }
        end
        changes
      end

      # One line of the change list read strictly: [copy, seconds, source path], decoded, or why it is
      # not one entry (a phrase). A source path with "," in it is written encoded, so a line of more
      # or fewer than three fields was never written by this engine.
      def parse_change_line(line)
        fields = QVK::Text.fields(line, ",")
        unless fields.length == 3
          return "it has #{fields.length} field#{fields.length == 1 ? "" : "s"} where a change has 3 (copy, time, source path)"
        end
        copy, time, key = fields.map(&:strip)
        seconds = whole_seconds(time)
        return "its time \"#{QVK::Api.printable(time)}\" is not a whole number of seconds" if seconds.nil?
        return "it names no copy" if copy.empty?
        return "it names no source path" if key.empty?
        [change_field_decode(copy), seconds, change_field_decode(key)]
      end

      # A path as a field of the change list: ",", "%", control characters and a blank at either end
      # as "%" and two hexadecimal digits, every other byte as it is (so a plain path reads as in the
      # lists of older engines).
      def change_field_encode(text)
        out = ""
        last = text.bytesize - 1
        text.bytes.each_with_index do |byte, at|
          plain = byte >= 0x20 && byte != 0x7F && byte != 0x25 && byte != 0x2C && !(byte == 0x20 && (at == 0 || at == last))
          out << (plain ? byte.chr : format("%%%02X", byte))
        end
        out
      end

      # A field of the change list decoded: "%" and two hexadecimal digits the byte they spell; any
      # other "%" stays (older engines wrote a path's "%" as it is).
      def change_field_decode(text)
        return text unless text.include?("%")
        out = ""
        at = 0
        while (percent = text.index("%", at))
          hex = text[percent + 1, 2].to_s
          if hex.length == 2 && hex.count("0123456789abcdefABCDEF") == 2
            out << text[at, percent - at] << hex.to_i(16).chr
            at = percent + 3
          else
            out << text[at, percent + 1 - at]
            at = percent + 1
          end
        end
        out << text[at..-1].to_s
      end

      # The names of a source file's copies below the backup directory, the latest copy's and the
      # archive copy's of the second at: one pair per source path, which no other path can name.
      # A path the flat name spells back (every "_" of the name a "/" of the path, and the one ".rb"
      # at its end) keeps that name, src_backup_app_lib_enemy.rb for app/lib/enemy.rb. Any other
      # path (one with a "_" in it, such as app/a_b.rb, whose flat name app/a/b.rb owns) is kept
      # under by_path/ at its own path: by_path/app/a_b.rb, archived as by_path/app/a_b_SECONDS.rb.
      def copy_names(path, at)
        flat = path.gsub("/", "_").gsub(".rb", "")
        return ["src_backup_#{flat}.rb", "src_backup_#{flat}_#{at}.rb"] if "#{flat.tr("_", "/")}.rb" == path
        stem, extension = path.end_with?(".rb") ? [path[0..-4], ".rb"] : [path, ""]
        ["#{BY_PATH}/#{path}", "#{BY_PATH}/#{stem}_#{at}#{extension}"]
      end

      # Writes the archive copy and the latest copy of one source file; nil when it cannot be read.
      def backup_file(path, ffi_file:)
        now = backup_time
        at = now.to_i
        date = format("%04d-%02d-%02d", now.year, now.month, now.day)
        text = ffi_file.read(path)
        return nil unless text
        latest, archived = copy_names(path, at)
        timestamped_path = "#{backup_directory}/archived/#{date}/#{archived}"
        latest_path = "#{backup_directory}/#{latest}"
        ffi_file.write_root(timestamped_path, text)
        ffi_file.write_root(latest_path, text)
        { key: path, at: at, timestamped_path: timestamped_path, path: latest_path }
      end

      def backup_write_changes(changes, ffi_file:)
        lines = changes.values.map do |entry|
          "#{change_field_encode(entry[:latest_file].to_s)}, #{entry[:time]}, #{change_field_encode(entry[:key].to_s)}"
        end
        ffi_file.write_root("#{backup_directory}/#{CHANGES_FILE}", lines.join("\n"))
        items = changes.values.map do |entry|
          copy = entry[:latest_file].to_s.sub("#{backup_directory}/", "")
          "      <li><a href=\"/#{html_escape(QVK::Api.path_encode(copy))}\">#{html_escape(entry[:key])}</a></li>"
        end
        page = CHANGES_TEMPLATE.sub("{{location}}", html_escape(archive_location))
                               .sub("{{content}}", items.join("\n"))
        ffi_file.write_root("#{backup_directory}/#{CHANGES_PAGE}", page)
      end

      def backup_create_index(ffi_file:)
        ffi_file.write_root("#{backup_directory}/#{STYLE_SHEET}", backup_css)
        ffi_file.write_root("#{backup_directory}/#{INDEX_PAGE}", backup_html)
      end

      def backup_html
        PAGE_START + <<~HTML + PAGE_END
          <p>
            Every time the running game reloads one of its source files, a copy of the file is kept
            here: the latest copy of each file, and a dated copy of every version in the archive
            folder (tmp/src_backup/archived below the engine's directory). The change list names the
            latest copy of each file changed in this run.
          </p>
          <ul>
            <li><a href="/src_backup_changes.txt">/src_backup_changes.txt</a></li>
            <li><a href="/src_backup_changes.html">/src_backup_changes.html</a></li>
          </ul>
        HTML
      end

      def backup_css
        <<~CSS
          body { font-family: sans-serif; margin: 2em auto; max-width: 50em; color: #222; background: #fafafa; }
          h1 { font-size: 1.6em; }
          h2 { font-size: 1.3em; margin-top: 1.5em; }
          h3 { font-size: 1.1em; }
          a { color: #0645ad; }
          ul { line-height: 1.6; }
          button { padding: 0.4em 1em; font-size: 1em; cursor: pointer; }
        CSS
      end

      private

      def report_bad_change_line(number, line, why)
        return unless $qvk && $qvk.respond_to?(:log_warn)
        shown = QVK::Api.printable(line.bytesize > 200 ? line.byteslice(0, 200) : line)
        $qvk.log_warn("#{backup_directory}/#{CHANGES_FILE} line #{number} (\"#{shown}\"): #{why}, so it is left out of " \
                      "the change list, which is written again now. Nothing to do: the next save of that file " \
                      "lists it again.", "Engine")
      end

      def archive_location
        folder = "../#{backup_directory}/archived"
        return $qvk.get_game_dir_url(folder) if $qvk && $qvk.respond_to?(:get_game_dir_url)
        folder
      end

      # Unix seconds written as digits; nil for anything else (a number too large for an Integer too).
      def whole_seconds(text)
        digits = text.to_s
        return nil if digits.empty? || digits.length > 18
        return nil unless digits.each_char.all? { |c| c >= "0" && c <= "9" }
        digits.to_i
      end

      def html_escape(text)
        text.to_s.gsub("&", "&amp;").gsub("<", "&lt;").gsub(">", "&gt;").gsub("\"", "&quot;")
      end
    end
  end
end
