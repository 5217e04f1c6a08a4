# The engine's own documentation: every documented class extends Docs (and then its docs module),
# which gives it docs, docs_all, docs_classes, docs_search and export_docs!. Topic texts are outline
# text (headings "* ", code between "~", "#+begin_src" blocks, "[[links]]"); most are read at call
# time from a section of a user's guide page under docs/ in the engine's base directory and
# converted by DocsOrganizer.get_docsify_content. Kernel.export_docs! writes all of it as text and as
# one HTML page under docs/static/.
module DocsOrganizer
  def self.reserved_methods
    [:docs_export_docs!, :docs_all, :docs_method_sort_order, :docs_classes, :docs_search]
  end

  def self.class_sort_order
    [QVK::ReadMe, QVK::Outputs, QVK::Inputs, QVK::Runtime, QVK::Geometry, QVK::Args, QVK::Layout, QVK::Grid,
     Array, Numeric, Kernel]
  end

  def self.__class_rank__(klass)
    class_sort_order.index(klass) || 50000
  end

  def self.sort_docs_classes!
    $docs_classes ||= []
    sorted = $docs_classes.each_with_index.sort_by { |klass, i| [__class_rank__(klass), i] }.map(&:first)
    $docs_classes.replace(sorted)
  end

  def self.check_class_sort_order
    missing = ($docs_classes || []).reject { |klass| class_sort_order.include?(klass) }
    if missing.empty?
      puts "* INFO: Success. All documented classes have a sort order associated with them.\n"
    else
      missing.each do |klass|
        puts "* WARNING: #{QVK.module_name(klass)} is not included in DocsOrganizer::class_sort_order. Please place this\n" \
             "module in its correct topological order.\n"
      end
    end
    nil
  end

  def self.__method_rank__(name, order)
    return -51000 if name == :docs_class
    return 51000 if name == :docs_classes
    order.index(name) || 50000
  end

  def self.sort_method_delegate(a, b, order)
    __method_rank__(a, order) <=> __method_rank__(b, order)
  end

  def self.find_methods_with_docs(klass)
    reserved = reserved_methods
    order = klass.docs_method_sort_order || []
    names = klass.methods.map(&:to_sym).uniq.select { |m| m.to_s.start_with?("docs_") && !reserved.include?(m) }
    names.each_with_index.sort_by { |m, i| [__method_rank__(m, order), i] }.map(&:first)
  end

  # Topics read the user's guide pages, which ship beside the executable (the build copies docs/ to
  # build/docs/); files are found in the game directory first, then there.
  def self.missing_page_message(path)
    "* ERROR: The documentation page #{path} could not be read.\n" \
      "The engine's documentation is read from the user's guide pages under docs/ beside the executable " \
      "(#{$qvk.get_base_dir}docs/) or in the game directory (#{$qvk.get_game_dir}/docs/). " \
      "Copy the project's docs/ directory there; the build copies it to build/docs/ for build/velmorandi.\n"
  end

  # One section of a Markdown page as outline text: the heading of level heading_level whose line
  # includes heading_include, up to the next heading of that level or higher (or, with max_depth,
  # of heading_level + max_depth or deeper). "#" lines inside a fenced block never end it.
  def self.get_docsify_content(path:, heading_level:, heading_include:, max_depth: 100)
    text = $qvk.read_file(path)
    raise missing_page_message(path) unless text
    found = false
    found_at = nil
    in_code = false
    level = 0
    out = []
    text.split("\n").each_with_index do |line, i|
      t = line.rstrip
      level = QVK::Text.words(t).first.length if t.start_with?("#")
      unless found
        next unless t.start_with?("#") && level == heading_level && line.include?(heading_include)
        found = true
        found_at = i
      end
      in_code = !in_code if t.start_with?("```")
      if i != found_at && t.start_with?("#") && !in_code
        break if level <= heading_level || level >= heading_level + max_depth
      end
      t = t.gsub("<br/>", "\n").gsub("!>", "NOTE:\n\n")
      stripped = t.strip
      if stripped.start_with?("<!-- org: ")
        out << t.gsub("<!-- org: ", "").gsub(" -->", "")
      elsif stripped.start_with?("<!--")
        next
      elsif t.start_with?("#") && !in_code
        words = QVK::Text.words(t)
        rest = (words[1..-1] || []).join(" ").gsub("`", "~").gsub("*", "-")
        out << "#{words[0].gsub('#', '*')} #{rest}"
      elsif t.start_with?("```")
        out << (in_code ? t.sub("```", "#+begin_src ") : t.sub("```", "#+end_src"))
      elsif in_code
        out << "  #{t}"
      else
        out << t.gsub("`", "~").gsub("*", "-")
      end
    end
    out.join("\n")
  end
end

module Docs
  def self.extended(klass)
    $docs_classes ||= []
    $docs_classes << klass
    $docs_classes.uniq!
  end

  def docs_method_sort_order
    []
  end

  def docs
    DocsOrganizer.sort_docs_classes!
    lines = (DocsOrganizer.find_methods_with_docs(self) + [:docs_classes]).map { |m| "** #{QVK.module_name(self)}.#{m}" }.join("\n")
    return "\n* #{QVK.module_name(self)}\n#{lines}\n" unless self == Kernel
    "\n* Kernel\n" \
      "Some classes in the engine have a ~docs~ method that can be invoked interactively from the console\n" \
      "(for example ~Kernel.docs_tick_count~). To export all of the documentation, run\n" \
      "~Kernel.export_docs!~ (or just ~export_docs!~). To search the documentation:\n" \
      "#+begin_src\n" \
      "  docs_search \"#{__docs_search_example__}\"\n" \
      "#+end_src\n" \
      "#+begin_src\n" \
      "  docs_search { |entry| (entry.include? \"Array\") && (!entry.include? \"Enumerable\") }\n" \
      "#+end_src\n" \
      "#{lines}\n" \
      "\n" \
      "** NOTE: Invoke any of the methods above on Kernel to see detailed documentation.\n" \
      "** NOTE: Calling the docs_classes method will give you all classes in Velmorandi that contain docs.\n"
  end

  def __docs_search_example__
    "sprite rect intersect tick"
  end

  def docs_all
    DocsOrganizer.find_methods_with_docs(self).map { |m| send(m) }.join("\n") + "\n"
  end

  def docs_classes
    DocsOrganizer.sort_docs_classes!
    "\n* Documentation\n" \
      "Here are the classes that have documentation. You can call the .docs method\n" \
      "on any of these classes:\n" +
      $docs_classes.map { |klass| "** #{QVK.module_name(klass)}.docs" }.join("\n") + "\n"
  end

  def __docs_search_help_text__
    "* How To Search The Docs\n" \
      "To search docs you can use Kernel.docs_search (or just ~docs_search~) by providing it a search term.\n" \
      "For example:\n" \
      "\n" \
      "#+begin_src\n" \
      "  docs_search \"#{__docs_search_example__}\"\n" \
      "#+end_src\n" \
      "\n" \
      "You can do more advanced searches by providing a block:\n" \
      "\n" \
      "#+begin_src\n" \
      "  docs_search { |entry| (entry.include? \"Array\") && (!entry.include? \"Enumerable\") }\n" \
      "#+end_src\n"
  end

  # The headings of every topic (each level-1 heading followed by the topic that holds it) that
  # the matcher accepts. Without words and block: the help text alone.
  def __docs_search_results__(words = nil, &block)
    words = words.to_s
    return [__docs_search_help_text__] if words.strip.empty? && !block
    terms = QVK::Text.words(words).select { |w| w.length > 3 }
    matcher = block || lambda do |entry, info|
      down = entry.downcase
      terms.all? { |term| down.include?(term.downcase) } || terms.any? { |term| info[:m].to_s.include?(term) }
    end
    DocsOrganizer.sort_docs_classes!
    classes = self == Kernel ? $docs_classes.dup : [self]
    results = []
    classes.each do |klass|
      DocsOrganizer.find_methods_with_docs(klass).each do |m|
        text = klass.send(m)
        next unless text
        entry = text.to_s.split("\n").map do |line|
          if line.start_with?("* ")
            "#{line.strip} [[#{QVK.module_name(klass)}.#{m}]]\n"
          elsif line.start_with?("*")
            "#{line}\n"
          else
            ""
          end
        end.join.strip
        hit = case matcher.arity
              when 1 then matcher.call(entry)
              when 2 then matcher.call(entry, { m: m })
              else false
              end
        # Topics that share a page section give the same headings: they are listed once.
        results << entry if hit && !results.include?(entry)
      end
    end
    results
  end

  def docs_search(words = nil, &block)
    text = __docs_search_results__(words, &block).join("\n")
    text = "* No results found." if text.strip.empty?
    $qvk.write_file_root("docs/search_results.txt", text)
    text += "\n* INFO: Search results have been written to docs/search_results.txt." unless text.include?("* No results found.")
    "\n#{text}"
  end

  # The export of one class's topics to docs/static/<class>.txt.
  def export_docs!(options = {})
    DocsOrganizer.sort_docs_classes!
    options = { methods: [:all] }.merge(options || {})
    topics = options[:methods] || []
    topics = DocsOrganizer.find_methods_with_docs(self) - [:docs_classes] if topics.include?(:all)
    text = topics.map do |m|
      puts "* INFO: Getting docs for #{m}."
      "#{send(m).to_s.lstrip}\n"
    end.join("\n")
    path = "docs/static/#{QVK.module_name(self)}.txt"
    $qvk.write_file_root(path, text)
    puts "* INFO: Documentation for #{QVK.module_name(self)} has been exported to #{path}."
    $qvk.console.set_system_command(path) if $qvk.console.respond_to?(:set_system_command)
    path
  end

  def self.__docs_generate_link_id__(text)
    id = text.to_s.strip.downcase
    ["*", "~", "|", "[", "]", "(", ")", ":", ".", ",", "'", "?", "!", " "].each { |c| id = id.gsub(c, "-") }
    id
  end

  def self.__docs_append_true_line__(true_lines, line, log)
    line = line.to_s.rstrip
    log << "*** True Line Result\n#{line}"
    true_lines << line
  end

  HEADER_PREFIXES = ["***** ", "**** ", "*** ", "** ", "* "].freeze

  def self.__docs_line_to_html__(line, log)
    log << "- Determining if line is a header."
    prefix = HEADER_PREFIXES.find { |p| line.start_with?(p) }
    if prefix
      log << "- Line contains ~#{prefix}~... gsub-ing empty string"
      line = line.gsub(prefix, "")
    else
      log << "- Line does not appear to be a header."
    end
    log << "- Formatting line: ~#{line}~"
    text = line.rstrip.gsub("&", "&amp;").gsub("<", "&lt;").gsub(">", "&gt;")
    text = text.gsub(":b:", "<b>").gsub(":/b:", "</b>")
    tildes = text.chars.select { |c| c == "~" }.length
    log << "- Line's tilde count is: #{tildes}"
    if tildes > 0 && tildes.even?
      log << "- CODE detected."
      open = false
      text = text.chars.map do |c|
        next c unless c == "~"
        open = !open
        open ? "<code>" : "</code>"
      end.join
    end
    has_link = text.include?("[[") && text.include?("]]")
    log << "- Line contains link marker: #{has_link}"
    if has_link
      log << "- LINK detected."
      text = text.gsub("[[", "[").gsub("]]", "]")
      out = ""
      target = nil
      text.each_char do |c|
        if c == "[" && target.nil?
          target = ""
        elsif c == "]" && target
          out += target.end_with?(".gif") ? "<img src='#{target}'></img>" : "<a href='#{target}'>#{target}</a>"
          target = nil
        elsif target
          target += c
        else
          out += c
        end
      end
      out += "[#{target}" if target
      text = out
    end
    text
  rescue Exception => e
    log << "* ERROR: Failed to parse line: ~#{line}~, #{e}"
    line.to_s.rstrip
  end

  def self.__docs_true_lines__(text, log)
    log << "* Processing True Lines"
    true_lines = []
    pending = ""
    inside_source = false
    inside_ol = false
    inside_ul = false
    text.to_s.strip.split("\n").each do |raw|
      line = "#{raw}\n"
      log << "** Processing line: ~#{raw.rstrip}~"
      if line.start_with?("#+begin_src")
        log << "- Line was identified as the beginning of a code block."
        inside_source = true
        __docs_append_true_line__(true_lines, pending, log)
        __docs_append_true_line__(true_lines, line, log)
      elsif line.start_with?("#+end_src")
        log << "- Line was identified as the end of a code block."
        inside_source = false
        __docs_append_true_line__(true_lines, line, log)
        pending = ""
      elsif line.start_with?("#+")
        log << "- Line was identified as a literal block."
        __docs_append_true_line__(true_lines, pending, log)
        __docs_append_true_line__(true_lines, line, log)
        pending = ""
      elsif line.start_with?("- ")
        log << "- Line was identified as a list."
        inside_ul = true
        __docs_append_true_line__(true_lines, pending, log)
        pending = line
      elsif line.start_with?("1. ")
        log << "- Line was identified as a start of a list."
        inside_ol = true
        __docs_append_true_line__(true_lines, pending, log)
        pending = line
      elsif inside_ol && [line[1], line[2], line[3]].include?(".")
        log << "- Line was identified as a continuation of a list."
        __docs_append_true_line__(true_lines, pending, log)
        pending = line
      elsif inside_source
        log << "- Inside source: true"
        __docs_append_true_line__(true_lines, line, log)
        pending = ""
      elsif line.strip.empty?
        log << "- End of paragraph detected."
        inside_ol = false
        inside_ul = false
        __docs_append_true_line__(true_lines, pending, log)
        pending = ""
      elsif HEADER_PREFIXES.any? { |p| line.start_with?(p) }
        log << "- Header detected."
        __docs_append_true_line__(true_lines, pending, log)
        __docs_append_true_line__(true_lines, line, log)
        pending = ""
      else
        pending += "#{line.rstrip} "
      end
    end
    true_lines << pending unless pending.empty?
    true_lines.shift if !true_lines.empty? && true_lines.first.strip.empty?
    true_lines
  end

  def self.__docs_html_head__
    highlighter = $qvk.read_file("docs/static/highlight.min.js") || ""
    "<html lang='en'>\n" \
      "  <head>\n" \
      "    <meta charset='UTF-8'>\n" \
      "    <title>Velmorandi Game Toolkit Documentation</title>\n" \
      "    <script>\n#{highlighter}\n    </script>\n" \
      "    <link rel='stylesheet' href='docs.css?ver=#{Time.now.to_i}'>\n" \
      "    <script>\n" \
      "      document.head.appendChild(document.createElement('style'));\n" \
      "      document.addEventListener('DOMContentLoaded', function () {\n" \
      "        if (window.hljs && hljs.getLanguage('ruby')) { hljs.getLanguage('ruby').keywords += ' args tick '; }\n" \
      "      });\n" \
      "      document.addEventListener('animationstart', function (event) {\n" \
      "        if (event.animationName !== 'node-ready') return;\n" \
      "        if (window.hljs) { hljs.highlightElement ? hljs.highlightElement(event.target) : hljs.highlightBlock(event.target); }\n" \
      "        event.target.classList.add('fade-in');\n" \
      "      }, true);\n" \
      "    </script>\n" \
      "  </head>\n"
  end

  def self.__docs_to_html__(text)
    log = []
    true_lines = __docs_true_lines__(text, log)
    log << "* Processing Html Given True Lines"
    toc = "<h1>Table Of Contents</h1>\n<ul>\n"
    content = ""
    in_pre = false
    in_ul = false
    in_ol = false
    close_list = lambda do
      if in_ul
        log << "- UL end detected."
        content += "</ul>\n"
      elsif in_ol
        log << "- OL end detected."
        content += "</ol>\n"
      end
      in_ul = false
      in_ol = false
    end
    numbered_item = lambda do |line|
      log << "- LI detected."
      dot = line.index(".") || 0
      item = dot.between?(1, 4) ? line[(dot + 1)..-1].to_s : line
      content += "<li>#{__docs_line_to_html__(item, log)}</li>\n"
    end
    true_lines.each do |line|
      log << "** Processing line: ~#{line.rstrip}~"
      if line.start_with?("* ") || line.start_with?("** ") || line.start_with?("*** ")
        level = line.index(" ")
        log << "- H#{level} detected."
        close_list.call
        formatted = __docs_line_to_html__(line, log)
        id = __docs_generate_link_id__(line)
        link = "<li><a class='header-#{level}' href='##{id}'>#{formatted}</a></li>"
        toc += case level
               when 1 then "#{link}\n"
               when 2 then "<ul>#{link}</ul>"
               else "<ul><ul>#{link}</ul></ul>"
               end
        content += "<h#{level} id='#{id}'>#{formatted} <a style='font-size: small; float: right;' href='##{id}'>link</a></h#{level}> \n"
      elsif line.start_with?("**** ") || line.start_with?("***** ")
        level = line.index(" ")
        log << "- H#{level} detected."
        close_list.call
        content += "<h#{level}>#{__docs_line_to_html__(line, log)}</h#{level}>\n"
      elsif line.strip.empty? && !in_pre
        next
      elsif line.start_with?("#+begin_src")
        log << "- PRE start detected."
        language = line["#+begin_src".length..-1].to_s.strip
        language = "ruby" if language.empty?
        close_list.call
        in_pre = true
        content += "<pre><code class='#{language}'>"
      elsif line.start_with?("#+end_src")
        log << "- PRE end detected."
        in_pre = false
        in_ul = false
        in_ol = false
        content += "</code></pre>\n"
      elsif line.start_with?("#+begin_quote")
        log << "- BLOCKQUOTE start detected."
        close_list.call
        content += "<blockquote>\n"
      elsif line.start_with?("#+end_quote")
        log << "- BLOCKQUOTE end detected."
        content += "</blockquote>\n"
      elsif line.start_with?("1. ") && !in_ol
        log << "- OL start detected."
        close_list.call # a bulleted list right before ends here rather than wrap the numbered one
        in_ol = true
        content += "<ol>\n"
        numbered_item.call(line)
      elsif in_ol && [line[1], line[2], line[3]].include?(".")
        numbered_item.call(line)
      elsif line.start_with?("- ")
        unless in_ul
          log << "- UL start detected."
          close_list.call
          in_ul = true
          content += "<ul>\n"
        end
        log << "- LI detected."
        content += "<li>#{__docs_line_to_html__(line[2..-1].to_s, log)}</li>\n"
      else
        if line.strip == "#end_src"
          warning = "* WARNING: A line exists where the value is ~#end_src~. Did you mean ~#+end_src~?"
          log << warning
          $qvk.log_warn(warning)
        end
        close_list.call
        if in_pre
          code = (line[2..-1] || "").rstrip.gsub("&", "&amp;").gsub("<", "&lt;").gsub(">", "&gt;")
          content += "#{code}\n"
        else
          log << "- P detected."
          content += "<p>\n#{__docs_line_to_html__(line, log)}\n</p>\n"
        end
      end
    end
    html = __docs_html_head__ +
           "  <body>\n" \
           "    <div id='table-of-contents'>\n" \
           "      <li><a class='header-1' href='docs.html'>Docs</a></li>\n" \
           "      <li><a class='header-1' href='samples.html'>Samples</a></li>\n" +
           toc + "</ul>" \
           "    </div>\n" \
           "    <div id='content'>\n" +
           content +
           "    </div>\n" \
           "  </body>\n" \
           "</html>\n"
    { original: text, html: html, parse_log: log }
  rescue Exception => e
    $qvk.write_file_root("docs/static/parse_log.txt", log.join("\n"))
    raise RuntimeError, "* ERROR in Docs::__docs_to_html__. #{e}"
  end
end

module KernelDocs
  def docs_method_sort_order
    [:docs_class, :docs_tick_count, :docs_global_tick_count]
  end

  def docs_class
    "* Kernel\n" \
      "Kernel holds the engine's tick counters and the documentation export. Everything here can be\n" \
      "called from the console or from your game.\n"
  end

  def docs_tick_count
    "* ~Kernel.tick_count~\n" \
      "The number of ticks your game's ~tick~ has run since the game started or was last reset.\n" \
      "It is -1 before the first tick and goes back to -1 at every reset. Slow motion and pausing hold it.\n" \
      "#+begin_src\n" \
      "  args.outputs.labels << { x: 10, y: 710, text: \"tick #{'#'}{Kernel.tick_count}\" }\n" \
      "#+end_src\n"
  end

  def docs_global_tick_count
    "* ~Kernel.global_tick_count~\n" \
      "The number of simulation passes since the game finished loading. Unlike ~Kernel.tick_count~ it\n" \
      "keeps counting through resets and while the game is paused.\n"
  end

  def docs_export_docs!
    "* ~Kernel.export_docs!~\n" \
      "Writes the whole documentation to docs/static/docs.txt and docs/static/docs.html.\n"
  end

  # The whole documentation as outline text and as one HTML page under docs/static/.
  def export_docs!(_options = {})
    DocsOrganizer.sort_docs_classes!
    docs_text = ""
    $docs_classes.each do |klass|
      $qvk.log_info("* INFO: Retrieving docs for #{QVK.module_name(klass)}.")
      docs_text += klass.docs_all
    end
    samples_text = $qvk.read_file("docs/static/samples.txt") || ""
    docs_html = Docs.__docs_to_html__(docs_text)
    samples_html = Docs.__docs_to_html__(samples_text)
    $qvk.write_file_root("docs/static/docs.txt", docs_text)
    $qvk.write_file_root("docs/static/docs.html", docs_html[:html])
    $qvk.write_file_root("docs/static/samples.txt", samples_text)
    $qvk.write_file_root("docs/static/samples.html", samples_html[:html])
    $qvk.write_file_root("docs/version.txt", QVK_VERSION)
    $qvk.log_info("* INFO: Documentation text has been exported to docs/static/docs.txt.")
    $qvk.log_info("* INFO: Documentation HTML has been exported to docs/static/docs.html.")
    $qvk.log_info("* INFO: View the docs at http://localhost:9001/docs.html (the development web server) " \
                  "or execute ~$qvk.open_docs~.")
    nil
  end
end

module Kernel
  extend Docs
  extend KernelDocs
end
