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

      # The change list as a Hash from source path to { time:, latest_file:, key: }, in file order.
      def backup_load_changes(ffi_file:)
        text = ffi_file.read("#{backup_directory}/#{CHANGES_FILE}") || ""
        changes = {}
        text.split("\n").each do |line|
          latest_file, time, key = line.split(",").map(&:strip)
          time = whole_seconds(time)
          next if key.nil? || key.empty? || time.nil?
          changes[key] = { time: time, latest_file: latest_file, key: key }
        end
        changes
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
        lines = changes.values.map { |entry| "#{entry[:latest_file]}, #{entry[:time]}, #{entry[:key]}" }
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
