# The outputs model: what a game fills during its tick. args.outputs is the screen's
# TopLevelOutputs, args.outputs[name] a RenderTargetOutputs; each holds one OutputsArray per kind
# of primitive (and its static twin), screenshot requests, the clear colour, sounds and the
# accessibility entries. The collections mark what is pushed through the native add_dwim.
module QVK
  class PixelArray
    attr_accessor :width, :height, :pixels

    alias w width
    alias w= width=
    alias h height
    alias h= height=

    def initialize
      @width = 0
      @height = 0
      @pixels = []
    end
  end

  class OutputsArray < Array
    include FlatArrayDeprecated

    # The collection's name as games write it (static_sprites); Arrays keep no instance variables.
    def reference_name
      name = QVK.module_name(self.class).to_s.split("::").last.to_s.sub("OutputsArray", "")
      name.chars.each_with_index.map { |c, i| i > 0 && c.upcase == c ? "_#{c.downcase}" : c.downcase }.join
    end

    def mark_method
      raise "OutputsArray is an abstract class and must be derived. mark_method must be overridden too."
    end

    def mark_and_id!(value)
      $perf_counter_primitive_is_array = ($perf_counter_primitive_is_array || 0) + 1 if value.is_a?(Array)
      return nil if resolved?(value)
      value.send(mark_method)
    end

    def array_primitive?(a)
      return true if a.last.is_a?(ValueType)
      return true if a.any? { |e| e.is_a?(ValueType) }
      second = a.at(1)
      return true if !a.empty? && second.is_a?(Array) && second.length == 3 && second.all? { |e| e.is_a?(Numeric) }
      first = a.at(0)
      first.is_a?(Array) && first.length == 2 && first.all? { |e| e.is_a?(Numeric) }
    end

    def __push__(value)
      $perf_counter_outputs_push_count = ($perf_counter_outputs_push_count || 0) + 1
      return self unless value
      if value.is_a?(Hash) || value.is_a?(Array) || !value.is_a?(Enumerable)
        add_dwim(value)
      else
        add_dwim(value.to_a)
      end
    end

    def <<(value)
      __push__(value)
    end

    def push(*values)
      values.each { |value| __push__(value) }
      self
    end
  end

  { Solids: :mark_as_solid!, Sprites: :mark_as_sprite!, Labels: :mark_as_label!, Borders: :mark_as_border!,
    Lines: :mark_as_line! }.each do |kind, mark|
    [kind.to_s, "Static#{kind}"].each do |prefix|
      klass = Class.new(OutputsArray) { define_method(:mark_method) { mark } }
      const_set("#{prefix}OutputsArray", klass)
    end
  end

  class GenericOutputsArray < OutputsArray
    def mark_method
      :mark_assert!
    end

    def resolved?(value)
      if value && !value.is_a?(Array) && !value.primitive_marker
        raise "* ERROR:\n#{value}\n\nI don't know how to use the above #{value.class} with SDL's FFI. Please\n" \
              "add a method on the object called ~primitive_marker~ that\n" \
              "returns :solid, :sprite, :label, :line, or :border. If the object\n" \
              "is a Hash, please add { primitive_marker: :PRIMITIVE_SYMBOL } to the Hash.\n" \
              "\n"
      end
      super
    end
  end

  class PrimitivesOutputsArray < GenericOutputsArray; end
  class StaticPrimitivesOutputsArray < GenericOutputsArray; end
  class StaticReservedOutputsArray < GenericOutputsArray; end
  class StaticDebugOutputsArray < GenericOutputsArray; end

  # Debug watch labels: each watched line becomes a white background and a small label, stacked
  # down the screen in columns. Development aid: nothing in a production run.
  module WatchLabels
    @count = 0
    @column = 0
    @row = 0
    @running_y = 0
    @widest = []
    @watch_primitives = []

    class << self
      def production?
        return false unless $qvk
        $qvk.respond_to?(:production?) ? $qvk.production? : !!$qvk.production
      end

      def watch_label_count
        @count
      end

      def watch_primitives
        @watch_primitives
      end

      def clear
        @count = 0
        @column = 0
        @row = 0
        @running_y = 0
        @widest = []
        @watch_primitives.clear
        nil
      end

      def prefab(sender:, string:, label_style: nil, background_style: nil)
        label_style = (label_style || { size_enum: -3, anchor_y: 0 }).dup
        if label_style[:size_px]
          label_style[:size_enum] = ((label_style[:size_px] - 22) / 2.0).floor
          label_style.delete(:size_px)
        end
        label_style[:size_enum] ||= -3
        label_style[:anchor_y] ||= 0
        background_style ||= { path: :solid, a: 200, r: 255, g: 255, b: 255 }
        unless background_style[:primitive_marker] || background_style[:path]
          background_style = background_style.merge(path: :solid)
        end

        w, h = $qvk.calcstringbox(string, label_style[:size_enum])
        @widest[@column] ||= { string: "", w: 0, style: label_style }
        @widest[@column] = { string: string, w: w, style: label_style } if w > @widest[@column][:w]

        @count += 1
        @row += 1
        @running_y += h + 4
        if @running_y + 10 > Grid.h
          @row = 1
          @column += 1
          @running_y = h + 4
        end

        x = Grid.x
        @column.times do |col|
          widest = @widest[col]
          next unless widest
          x += $qvk.calcstringbox(widest[:string], widest[:style][:size_enum])[0] + 2
        end
        x += 16 * @column
        y = Grid.top - @running_y
        { label: label_style.merge(x: x + 1, y: y, text: string),
          background: background_style.merge(x: x, y: y - 2, w: w + 4, h: h + 4) }
      end

      def push(collection, string, label_style: nil, background_style: nil)
        parts = prefab(sender: collection, string: string, label_style: label_style,
                       background_style: background_style)
        @watch_primitives << parts[:background] << parts[:label]
        collection.__push__(parts[:background])
        collection.__push__(parts[:label])
        nil
      end
    end

    def watch(value, label_style: nil, background_style: nil)
      return nil if WatchLabels.production?
      text = value.nil? ? "nil" : value.to_sf
      text.each_line { |line| WatchLabels.push(self, line, label_style: label_style, background_style: background_style) }
      WatchLabels.push(self, "", label_style: label_style, background_style: background_style) if text.end_with?("\n")
      nil
    end

    def watch_ivars(object, label_style: nil, background_style: nil)
      return nil if WatchLabels.production? || !object
      object.instance_variables.each do |name|
        $qvk_watch_target = object
        value = $qvk_watch_target.instance_variable_get(name)
        $qvk_watch_target = nil
        watch("#{name}: #{value}", label_style: label_style, background_style: background_style)
      end
      nil
    ensure
      $qvk_watch_target = nil
    end

    def watch_attrs(object, label_style: nil, background_style: nil)
      return nil if WatchLabels.production? || !object || !object.class.respond_to?(:attributes)
      object.class.attributes.each do |name|
        $qvk_watch_target = object
        value = $qvk_watch_target.send(name)
        $qvk_watch_target = nil
        watch("#{name}: #{value}", label_style: label_style, background_style: background_style)
      end
      nil
    ensure
      $qvk_watch_target = nil
    end

    def watch_fps
      return nil if WatchLabels.production?
      watch("FPS: #{$qvk.current_framerate}")
    end

    def <<(value)
      return watch(value) || self if value.is_a?(String)
      super
    end

    def push(*values)
      values.each { |value| self << value }
      self
    end
  end

  class ReservedOutputsArray < GenericOutputsArray
    include WatchLabels
  end

  class DebugOutputsArray < GenericOutputsArray
    include WatchLabels
  end

  class Outputs
    include OutputsDeprecated

    DEFAULT_BACKGROUND = [230, 230, 230, 255].freeze

    COLLECTION_CLASSES = {
      solids: SolidsOutputsArray, sprites: SpritesOutputsArray, labels: LabelsOutputsArray,
      lines: LinesOutputsArray, borders: BordersOutputsArray, primitives: PrimitivesOutputsArray,
      debug: DebugOutputsArray, reserved: ReservedOutputsArray,
      static_solids: StaticSolidsOutputsArray, static_sprites: StaticSpritesOutputsArray,
      static_labels: StaticLabelsOutputsArray, static_lines: StaticLinesOutputsArray,
      static_borders: StaticBordersOutputsArray, static_primitives: StaticPrimitivesOutputsArray,
      static_reserved: StaticReservedOutputsArray, static_debug: StaticDebugOutputsArray
    }.freeze

    COLLECTION_IVARS = COLLECTION_CLASSES.keys.map { |name| "@#{name}".to_sym }.freeze
    COLLECTION_TYPES = COLLECTION_CLASSES.values.freeze

    PER_TICK = %i[labels sprites lines solids borders primitives debug].freeze
    STATIC = %i[static_labels static_sprites static_lines static_solids static_borders static_primitives
                static_reserved static_debug].freeze

    attr_reader(*COLLECTION_CLASSES.keys)
    attr_reader :screenshots, :a11y, :a11y_processed, :a11y_notification_queue, :transient, :args
    attr_accessor :target, :width, :height, :clear_before_render, :sounds

    alias w width
    alias w= width=
    alias h height
    alias h= height=

    def initialize(opts = {})
      @args = opts[:args]
      raise "Outputs.new must pass in an :args named-parameter that is non-nil and is_a? Args." unless @args.is_a?(QVK::Args)
      @target = opts[:target]
      @width = opts[:width] || __logical_size__[0]
      @height = opts[:height] || __logical_size__[1]
      # A render target is made anew every tick, but its collections are the ones its name had the
      # tick before, emptied (Args#__recycle_render_targets__). A collection made new every tick is
      # reached by the collector's marking partway through the tick, and the primitives pushed
      # before that are then marked one by one: hundreds of new Hashes a tick outrun the marker's
      # share of each step, its mark phase never ends and nothing is freed. A kept collection is
      # marked once a cycle, as the screen's are, and its appends only queue it for the rescan at
      # the cycle's end.
      kept = opts[:collections]
      COLLECTION_IVARS.each_with_index do |ivar, i|
        klass = COLLECTION_TYPES[i]
        collection = kept && kept[i]
        instance_variable_set(ivar, collection.instance_of?(klass) ? collection : klass.new)
      end
      @screenshots = SpritesOutputsArray.new
      @a11y = {}
      @a11y_processed = {}
      @a11y_notification_queue = []
      @a11y_dequeue_at = nil
      @transient = nil
      @clear_before_render = true
      @sounds = []
      @background_color = nil
      self.background_color = (opts[:background_color_override] || DEFAULT_BACKGROUND).dup
    end

    def __logical_size__
      runtime = $qvk || @args.runtime
      runtime ? [runtime.logical_width, runtime.logical_height] : [1280, 720]
    end

    # This target's collections, emptied, for the next tick's target of the same name; this one
    # keeps new empty ones, so a target held on from an earlier tick never shares them.
    def __hand_over_collections__
      Array.new(COLLECTION_IVARS.length) do |i|
        ivar = COLLECTION_IVARS[i]
        collection = instance_variable_get(ivar)
        instance_variable_set(ivar, COLLECTION_TYPES[i].new)
        collection.clear
      end
    end

    def transient!
      @transient = true
      self
    end

    def <<(value)
      primitives << value
    end

    def [](name)
      @args.render_target(name)
    end

    def render_target(name)
      @args.render_target(name)
    end

    %i[watch watch_ivars watch_attrs watch_fps].each do |name|
      define_method(name) { |*values, **options| debug.send(name, *values, **options) }
    end

    def __background_color_name__
      @target ? "args.outputs[:#{@target}].background_color" : "args.outputs.background_color"
    end

    def background_color=(value)
      return nil if value == @background_color || value == @background_color_hash
      color = value.is_a?(Hash) ? [value.r, value.g, value.b, value.a] : value
      color.compact!
      @background_color = color
      @background_color_hash = { r: color[0], g: color[1], b: color[2], a: color[3] }
    rescue Exception => e
      name = __background_color_name__
      raise e.class, "* ERROR: Failed to set background_color for Output.\n" \
                     "The ~value~ sent to\n" \
                     "\n" \
                     "  #{name}=\n" \
                     "\n" \
                     "looks invalid\n" \
                     "\n" \
                     "  #{value} (#{value.class})\n" \
                     "\n" \
                     "~Outputs#background_color must be an ~Array~ with three or four values representing the " \
                     "background color's rgba. For example:\n" \
                     "\n" \
                     "#+begin_src\n" \
                     "  #{name} = [255, 0, 0] # red background\n" \
                     "#+end_src\n" \
                     "\n" \
                     "#{e.message}\n" \
                     "\n"
    end

    # What the pass header carries: black until the game is loaded and ticking.
    def background_color
      ready = $qvk.respond_to?(:load_status) && $qvk.load_status == :ready
      return [0, 0, 0] if !ready || Kernel.global_tick_count < 0
      c = @background_color
      [c[0] || 230, c[1] || 230, c[2] || 230, c[3] || 255]
    end

    def can_screenshot?
      Kernel.tick_count > 0
    end

    # The screenshots were handed to the renderer with the frame of a tick after the first: they are
    # done, even when the game restarts before the next tick (a recording stopped in its tick), which
    # would otherwise keep them for its ticks 0 and 1 and take them again over the restarted game.
    def __screenshots_taken__!
      @__screenshots_taken__ = true if Kernel.tick_count > 0
    end

    def tick
      size = __logical_size__
      @width ||= size[0]
      @height ||= size[1]
      @sounds = __parse_sounds__
      @a11y ||= {}
      self
    end

    # An element that is no sound raises once, not every tick: the queue is emptied first, as after
    # a pass that played it. Left queued it would raise again in every tick's after-work, which runs
    # while the game is paused too, and so also during the reload of a fixed main.rb, which then
    # never resumes the game.
    def __parse_sounds__
      @sounds.map { |element| Sound.parse(element) }
    rescue Exception => e
      @sounds = []
      raise e
    end

    def clear_non_static
      self.background_color = DEFAULT_BACKGROUND.dup
      @clear_before_render = true
      @screenshots.clear if can_screenshot? || @__screenshots_taken__
      @__screenshots_taken__ = false
      PER_TICK.each { |name| send(name).clear }
      @a11y.clear
      WatchLabels.clear
      nil
    end

    def clear_non_static_reserved
      @reserved.clear
      WatchLabels.clear
      nil
    end

    def clear
      clear_non_static
      STATIC.each { |name| send(name).clear }
      WatchLabels.clear
      nil
    end

    def reset
      clear
      @a11y.clear
      @a11y_processed.clear
      @a11y_notification_queue.clear
      @a11y_dequeue_at = Kernel.global_tick_count
      nil
    end

    def serialize
      %i[solids sprites lines labels sounds borders primitives static_solids static_borders static_sprites
         static_lines static_labels static_primitives].each_with_object({}) do |name, h|
        h[name] = send(name).map { |e| e.respond_to?(:serialize) ? e.serialize : e }
      end
    end

    def inspect
      serialize.to_s
    end

    # ---- accessibility bookkeeping (the top-level outputs, once per tick after the game's tick) ----

    def a11y_pending_notifications?
      @a11y_processed.any? { |_, e| e[:a11y_trait] == "notification" } || !@a11y_notification_queue.empty?
    end

    def a11y_clear_pending_notifications!
      @a11y_notification_queue.clear
      @a11y_dequeue_at = Kernel.global_tick_count
      nil
    end

    def __a11y_enabled__
      QVK.respond_to?(:a11y_enabled?) && QVK.a11y_enabled?
    end

    def __a11y_scrub__(now)
      scrubbed = {}
      @a11y.each do |key, value|
        next if value.nil?
        entry = value.dup
        id = key.to_s
        entry[:a11y_id] = id
        entry[:a11y_trait] = entry[:a11y_trait].to_s
        entry[:a11y_notification_target] = entry[:a11y_notification_target].to_s
        entry[:a11y_text] = entry[:a11y_text].to_s
        entry[:a11y_notification_debounce] ||= 0
        entry[:a11y_created_global_at] ||= now
        entry[:a11y_hidden] ||= false
        entry.delete(:w) if entry.key?(:w) && entry[:w].nil?
        entry.delete(:h) if entry.key?(:h) && entry[:h].nil?
        scrubbed[id] = entry
      end
      scrubbed
    end

    def __a11y_process__(id, entry)
      trait = entry[:a11y_trait]
      rect = {}
      %i[x y w h anchor_x anchor_y].each { |k| rect[k] = entry[k] if entry.key?(k) }
      if trait == "label"
        rect[:anchor_y] = 1 if rect[:anchor_y].nil?
        rect[:anchor_x] = 0 if rect[:anchor_x].nil?
      end
      if trait == "notification"
        rect = { x: 0, y: 0, w: 0, h: 0 }
      else
        if trait == "label" && (!entry[:w] || !entry[:h])
          longest = entry[:a11y_text].split("\n").max_by(&:length) || ""
          w, h = QVK.calcstringbox(longest, size_enum: entry[:size_enum], size_px: entry[:size_px],
                                            font: entry[:font])
          rect[:w] = w
          rect[:h] = h
        end
        rect = Geometry.rect_props(rect)
      end
      rect.merge(a11y_id: id, a11y_text: entry[:a11y_text], a11y_trait: trait,
                 a11y_notification_target: entry[:a11y_notification_target],
                 a11y_notification_debounce: entry[:a11y_notification_debounce],
                 a11y_created_global_at: entry[:a11y_created_global_at])
    end

    def __a11y_due_at__(entry)
      entry[:a11y_created_global_at] + (entry[:a11y_notification_debounce] || 0)
    end

    def __a11y_dequeue__(now)
      @a11y_dequeue_at ||= 0
      inputs = $args && $args.inputs
      @a11y_dequeue_at = now + 60 if inputs.respond_to?(:a11y) && inputs.a11y.activated
      return if now < @a11y_dequeue_at
      due = @a11y_notification_queue.select { |n| __a11y_due_at__(n[:a11y_entry]) <= now }
      item = due.min_by { |n| __a11y_due_at__(n[:a11y_entry]) }
      return unless item
      @a11y_notification_queue.delete(item)
      entry = item[:a11y_entry]
      target = entry[:a11y_notification_target]
      if !target.empty? && !@a11y_processed.key?(target)
        $qvk.notify "A11y Notification Warning: A11y Notification Target does not exist: #{target}. Skipping."
        return
      end
      @a11y_processed[item[:a11y_id]] = entry
      @a11y_dequeue_at = target.empty? ? now + (60 * QVK::Text.words(entry[:a11y_text]).length / 2) : now + 120
    end

    def get_a11y_entry_error(_processed, key, entry)
      reason = if !key.is_a?(String) || key.empty?
                 ". The key must be of type Symbol or String and have a length greater than zero.\n"
               elsif !%w[label notification button].include?(entry[:a11y_trait])
                 ". ~:a11y_trait~ must be either ~:label~, :notification, or ~:button~.\n"
               elsif entry[:a11y_trait] == "notification" && entry[:a11y_notification_target].to_s.empty? &&
                     entry[:a11y_text].to_s.empty?
                 ". ~:a11y_notification_target~ must be set or ~:a11y_text~ must be set.\n"
               elsif entry[:a11y_trait] == "notification" && !entry[:a11y_notification_target].to_s.empty? &&
                     !entry[:a11y_text].to_s.empty?
                 ". ~:a11y_notification_target~ and ~:a11y_text~ cannot both be set.\n"
               elsif entry[:a11y_trait] == "button" && (!entry[:w] || !entry[:h])
                 ". ~:w~ and ~:h~ must be set for a ~:a11y_trait~ with value of ~:button~.\n"
               end
      reason ? "* ERROR: A11y invalid for #{key}#{reason}#{entry}\n" : nil
    end

    def tick_a11y
      unless __a11y_enabled__
        @a11y.clear
        return nil
      end
      now = Kernel.global_tick_count
      scrubbed = __a11y_scrub__(now)
      @a11y_processed = {}
      scrubbed.each do |id, entry|
        next if entry[:a11y_hidden]
        @a11y_processed[id] = __a11y_process__(id, entry)
      end

      notifications = @a11y_processed.select { |_, e| e[:a11y_trait] == "notification" }
      if notifications.any? { |_, e| !e[:a11y_notification_target].empty? }
        @a11y_notification_queue.reject! do |n|
          n[:a11y_entry][:a11y_notification_target].empty? && __a11y_due_at__(n[:a11y_entry]) <= now
        end
        @a11y_dequeue_at = now
      end
      notifications.each do |id, entry|
        @a11y_notification_queue << { a11y_id: id, a11y_entry: entry }
        @a11y_processed.delete(id)
      end
      __a11y_dequeue__(now)

      errors = []
      @a11y_processed.keys.each do |key|
        # Checked as the game gave it: processing fills a missing w and h with 0.
        error = get_a11y_entry_error(@a11y_processed, key, scrubbed[key] || @a11y_processed[key])
        next unless error
        errors << error
        @a11y_processed.delete(key)
      end
      @a11y.clear
      raise errors.join("\n") if !errors.empty? && !WatchLabels.production?
      nil
    end
  end

  class TopLevelOutputs < Outputs
    def background_color=(value)
      result = super
      @background_color_hash[:a] = nil if @background_color_hash
      result
    end
  end

  class RenderTargetOutputs < Outputs
    def initialize(*args, &block)
      super
      @transient = true
    end
  end
end

QVKTopLevelOutputs = QVK::TopLevelOutputs
