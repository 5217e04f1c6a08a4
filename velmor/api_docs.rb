# The documented classes and their topics. Most topics are sections of the user's guide pages under
# docs/ (read at call time, so the guide is the only copy); a few short ones are written here.
module DocsTopics
  # Every guide page a topic reads.
  def self.pages
    @pages ||= []
  end

  # Whether every guide page the topics read can be read (the guide ships beside the engine).
  def self.pages_readable?
    pages.all? { |path| $qvk.stat_file(path) }
  end

  # Defines docs_<name> for each name: the level-`level` section of the page whose heading holds the
  # topic's own name (for example "## Intersection: `intersect_rect?`" for docs_intersect_rect?).
  def docs_api_topics(path, level, *names)
    DocsTopics.pages << path unless DocsTopics.pages.include?(path)
    names.each do |name|
      define_method("docs_#{name}") do
        DocsOrganizer.get_docsify_content(path: path, heading_level: level, heading_include: name.to_s)
      end
    end
  end

  # Defines one topic from a section with a fixed heading text.
  def docs_section_topic(topic, path, level, heading, max_depth = 100)
    DocsTopics.pages << path unless DocsTopics.pages.include?(path)
    define_method(topic) do
      DocsOrganizer.get_docsify_content(path: path, heading_level: level, heading_include: heading, max_depth: max_depth)
    end
  end
end

module GeometryDocs
  extend DocsTopics

  def docs_method_sort_order
    [:docs_intersect_rect?, :docs_find_collisions, :docs_each_intersect_rect]
  end

  docs_section_topic(:docs_class, "docs/geometry.md", 1, "Geometry", 0)
  docs_api_topics("docs/geometry.md", 2, :intersect_rect?, :find_collisions, :each_intersect_rect)
end

module NumericDocs
  def docs_method_sort_order
    [:docs_elapsed_time, :docs_zmod?, :docs_lerp]
  end

  def docs_class
    "* Numeric\n" \
      "Numbers get helpers for ticks, ranges and animation. Read the geometry page of the user's guide for\n" \
      "the easing functions.\n"
  end

  def docs_elapsed_time
    "** ~elapsed_time~\n" \
      "The ticks since the tick count held by the number: ~Kernel.tick_count - n~. Pass a tick count to\n" \
      "measure against something else.\n" \
      "#+begin_src\n" \
      "  args.state.jumped_at ||= 0\n" \
      "  can_jump = args.state.jumped_at.elapsed_time > 30\n" \
      "#+end_src\n"
  end

  def docs_zmod?
    "** ~zmod?~\n" \
      "True when the number divides by n without remainder: ~Kernel.tick_count.zmod?(60)~ is true once a second.\n"
  end

  def docs_lerp
    "** ~lerp~\n" \
      "Moves the number a fraction of the way to another: ~x.lerp(100, 0.1)~ is ~x + 0.1 * (100 - x)~.\n"
  end
end

module ArrayDocs
  def docs_method_sort_order
    [:docs_primitives]
  end

  def docs_class
    "* Array\n" \
      "Arrays are the engine's lists; every ~args.outputs~ collection is one. The Ruby page of the user's\n" \
      "guide lists where the engine's Array differs from the one you know.\n"
  end

  def docs_primitives
    "** Arrays as primitives\n" \
      "An Array whose first element is a number can stand for a rect in the geometry functions\n" \
      "(~[x, y, w, h]~). Drawing takes Hashes; an Array is only drawn after it was marked as a primitive,\n" \
      "for example with ~.sprite!~ or ~.solid!~.\n"
  end
end

module OutputsDocs
  extend DocsTopics
  docs_section_topic(:docs_class, "docs/drawing.md", 1, "Drawing")
end

module InputsDocs
  extend DocsTopics
  docs_section_topic(:docs_class, "docs/input.md", 1, "Input")
end

module GridDocs
  extend DocsTopics
  docs_section_topic(:docs_class, "docs/args-and-grid.md", 2, "args.grid")
end

module LayoutDocs
  extend DocsTopics
  docs_section_topic(:docs_class, "docs/args-and-grid.md", 2, "args.layout")
end

module ArgsDocs
  extend DocsTopics

  def docs_method_sort_order
    [:docs_audio, :docs_easing, :docs_pixel_array, :docs_cvars]
  end

  docs_section_topic(:docs_audio, "docs/audio.md", 1, "Audio")
  docs_section_topic(:docs_easing, "docs/geometry.md", 2, "Easing")
  docs_section_topic(:docs_pixel_array, "docs/drawing.md", 2, "Pixel arrays")
  docs_section_topic(:docs_cvars, "docs/command-line.md", 2, "Configuration variables")
end

module RuntimeDocs
  extend DocsTopics

  def docs_method_sort_order
    [:docs_hooks, :docs_files, :docs_speedup!, :docs_slowmo!, :docs_reset_sprites, :docs_capture_timings,
     :docs_get_game_dir, :docs_download_stb_rb, :docs_http, :docs_json, :docs_hot_reload]
  end

  docs_section_topic(:docs_class, "docs/game-loop.md", 1, "The game loop", 0)
  docs_section_topic(:docs_hooks, "docs/game-loop.md", 2, "Hooks")
  docs_section_topic(:docs_files, "docs/game-loop.md", 2, "Files")
  docs_api_topics("docs/developer-tools.md", 2, :speedup!, :slowmo!, :reset_sprites, :capture_timings,
                  :get_game_dir, :download_stb_rb)
  docs_section_topic(:docs_http, "docs/http-client.md", 1, "HTTP client")
  docs_section_topic(:docs_json, "docs/services.md", 2, "JSON")
  docs_section_topic(:docs_hot_reload, "docs/hot-reload.md", 1, "Hot reload")
end

module QVK
  # The user's guide's getting-started pages as documentation topics.
  class ReadMe
  end

  module ReadMeDocs
    extend DocsTopics

    def docs_method_sort_order
      [:docs_getting_started, :docs_game_loop, :docs_console, :docs_developer_tools, :docs_tweetcart,
       :docs_ruby, :docs_logging, :docs_metadata]
    end

    def docs_class
      "* Velmorandi\n" \
        "A 2D game engine that runs your Ruby game 60 times a second. Start with\n" \
        "~QVK::ReadMe.docs_getting_started~; ~docs_search \"words\"~ finds a topic, and ~export_docs!~\n" \
        "writes all of it to docs/static/docs.html.\n"
    end

    docs_section_topic(:docs_getting_started, "docs/getting-started.md", 1, "Getting started")
    docs_section_topic(:docs_game_loop, "docs/game-loop.md", 1, "The game loop")
    docs_section_topic(:docs_console, "docs/console.md", 1, "The developer console")
    docs_section_topic(:docs_developer_tools, "docs/developer-tools.md", 1, "Developer tools")
    docs_section_topic(:docs_tweetcart, "docs/tweetcart.md", 1, "Tweetcarts")
    docs_section_topic(:docs_ruby, "docs/ruby.md", 1, "The Ruby in the engine")
    docs_section_topic(:docs_logging, "docs/logging.md", 1, "The log")
    docs_section_topic(:docs_metadata, "docs/metadata.md", 1, "Game metadata")
    docs_section_topic(:docs_command_line, "docs/command-line.md", 1, "The command line")
    docs_section_topic(:docs_limits, "docs/limits.md", 1, "Limits and safety nets")

    def docs_hello_world
      "* Hello world\n" \
        "#+begin_src ruby\n" \
        "  def tick args\n" \
        "    args.outputs.labels << { x: 640, y: 360, text: \"Hello World!\", anchor_x: 0.5 }\n" \
        "  end\n" \
        "#+end_src\n"
    end
  end
end

# Registration order (Kernel registered itself first); the docs module extends last, so its topics take precedence over Docs.
[[QVK::Geometry, GeometryDocs], [Numeric, NumericDocs], [Array, ArrayDocs],
 [QVK::Outputs, OutputsDocs], [QVK::Inputs, InputsDocs], [QVK::Grid, GridDocs], [QVK::Layout, LayoutDocs],
 [QVK::Args, ArgsDocs], [QVK::Runtime, RuntimeDocs], [QVK::ReadMe, QVK::ReadMeDocs]].each do |klass, topics|
  klass.extend(Docs)
  klass.extend(topics)
end
