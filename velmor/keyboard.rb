# The keyboard model (args.inputs.keyboard): key sets named by friendly symbols, the tables from
# platform key codes and characters to those names, and the directional helpers shared with
# controllers.
module QVK
  # Directions from up/down/left/right; needs a class that answers those and key_held/key_down.
  module DirectionalInputHelperMethods
    DIRECTIONS = [:up, :down, :left, :right].freeze
    NEEDED = (DIRECTIONS + [:key_held, :key_down]).freeze
    DIAGONAL = Math.cos(Math::PI / 4)

    def self.included(klass)
      answers = NEEDED.map { |m| [m, klass.method_defined?(m)] }
      return if answers.all? { |_, ok| ok }
      raise "* ERROR\n" \
            "The QVK::DirectionalKeys module should only be included in objects that respond to the following api hierarchy:\n" \
            "\n" \
            "- (#{DIRECTIONS.join('|')})\n" \
            "- key_held.(#{DIRECTIONS.join('|')})\n" \
            "- key_down.(#{DIRECTIONS.join('|')})\n" \
            "\n" \
            "#{klass} does not respond to all of these methods (here is the diagnostics):\n" +
            answers.map { |m, ok| "- #{m}: #{ok}\n" }.join +
            "\n" \
            "Please implement the methods that returned false inthe list above.\n"
    end

    def self.vector(x, y)
      return nil if x == 0 && y == 0
      return { x: DIAGONAL * x, y: DIAGONAL * y } if x != 0 && y != 0
      { x: x, y: y }
    end

    def left_right
      return -1 if left
      return 1 if right
      0
    end

    def up_down
      return 1 if up
      return -1 if down
      0
    end

    def directional_vector
      DirectionalInputHelperMethods.vector(left_right, up_down)
    end

    def directional_angle
      return nil unless directional_vector
      Math.atan2(up_down, left_right) * 180.0 / Math::PI
    end
  end

  class KeyboardKeys
    include Serialize

    KEY_NAMES = (("a".."z").to_a + %w[zero one two three four five six seven eight nine] + %w[
      backspace delete escape enter tab space
      open_square_brace close_square_brace semicolon equal hyphen single_quotation_mark backtick period comma
      forward_slash back_slash
      tilde underscore double_quotation_mark exclamation_point at hash dollar percent caret ampersand asterisk
      open_round_brace close_round_brace open_curly_brace close_curly_brace colon plus pipe question_mark
      less_than greater_than
      section ordinal_indicator superscript_two
      caps_lock f1 f2 f3 f4 f5 f6 f7 f8 f9 f10 f11 f12 print_screen scroll_lock pause insert home page_up end
      page_down left_arrow right_arrow up_arrow down_arrow
      num_lock kp_divide kp_multiply kp_minus kp_plus kp_enter kp_one kp_two kp_three kp_four kp_five kp_six
      kp_seven kp_eight kp_nine kp_zero kp_period kp_equals
      shift control alt meta shift_left shift_right control_left control_right alt_left alt_right meta_left
      meta_right
      ac_search ac_home ac_back ac_forward ac_stop ac_refresh ac_bookmarks
      w_scancode a_scancode s_scancode d_scancode
    ]).map(&:to_sym).freeze

    SECOND_NAMES = {
      section_sign: :section, equal_sign: :equal, dollar_sign: :dollar, percent_sign: :percent,
      circumflex: :caret, less_than_sign: :less_than, greater_than_sign: :greater_than,
      left_shift: :shift_left, right_shift: :shift_right, option: :alt,
      option_left: :alt_left, left_alt: :alt_left, left_option: :alt_left,
      option_right: :alt_right, right_alt: :alt_right, right_option: :alt_right,
      command: :meta, command_left: :meta_left, left_meta: :meta_left, left_command: :meta_left,
      command_right: :meta_right, right_meta: :meta_right, right_command: :meta_right,
      ctrl: :control, left_control: :control_left, left_ctrl: :control_left,
      right_control: :control_right, right_ctrl: :control_right, minus: :hyphen, dash: :hyphen,
      pageup: :page_up, pagedown: :page_down, backslash: :back_slash, forwardslash: :forward_slash,
      capslock: :caps_lock, scrolllock: :scroll_lock, numlock: :num_lock, printscreen: :print_screen,
      break: :pause, left: :left_arrow, right: :right_arrow, up: :up_arrow, down: :down_arrow
    }.freeze

    KEY_NAMES.each do |name|
      attr_reader name
      define_method("#{name}=") do |value|
        @__all__ = nil
        instance_variable_set("@#{name}", value)
      end
    end
    SECOND_NAMES.each do |second, name|
      alias_method second, name
      alias_method "#{second}=", "#{name}="
    end

    attr_accessor :keycodes, :raw_key, :char

    def self.special(n)
      1073741824 + n
    end

    def self.char_to_method_hash
      @char_to_method_hash ||= begin
        t = {}
        ("A".."Z").each { |c| t[c] = [c.downcase.to_sym] }
        %w[zero one two three four five six seven eight nine].each_with_index { |n, i| t[i.to_s] = [n.to_sym] }
        { "!" => :exclamation_point, "(" => :open_round_brace, ")" => :close_round_brace,
          "{" => :open_curly_brace, "}" => :close_curly_brace, "[" => :open_square_brace,
          "]" => :close_square_brace, ":" => :colon, ";" => :semicolon, "=" => :equal, "-" => :hyphen,
          " " => :space, "$" => :dollar, "\"" => :double_quotation_mark, "'" => :single_quotation_mark,
          "`" => :backtick, "~" => :tilde, "." => :period, "," => :comma, "|" => :pipe, "_" => :underscore,
          "#" => :hash, "+" => :plus, "@" => :at, "/" => :forward_slash, "\\" => :back_slash, "*" => :asterisk,
          "<" => :less_than, ">" => :greater_than, "^" => :caret, "&" => :ampersand, "²" => :superscript_two,
          "§" => :section, "?" => :question_mark, "%" => :percent, "º" => :ordinal_indicator,
          8.chr => :backspace, 27.chr => :escape, 13.chr => :enter, 9.chr => :tab }.each { |k, v| t[k] = [v] }
        t[127] = [:delete]
        %i[caps_lock f1 f2 f3 f4 f5 f6 f7 f8 f9 f10 f11 f12 print_screen scroll_lock pause insert home page_up]
          .each_with_index { |n, i| t[special(57 + i)] = [n] }
        %i[end page_down right_arrow left_arrow down_arrow up_arrow num_lock]
          .each_with_index { |n, i| t[special(77 + i)] = [n] }
        %i[kp_divide kp_multiply kp_minus kp_plus kp_enter kp_one kp_two kp_three kp_four kp_five kp_six
           kp_seven kp_eight kp_nine kp_zero kp_period].each_with_index { |n, i| t[special(84 + i)] = [n] }
        t[special(103)] = [:kp_equals]
        [%i[control_left control], %i[shift_left shift], %i[alt_left alt], %i[meta_left meta],
         %i[control_right control], %i[shift_right shift], %i[alt_right alt], %i[meta_right meta]]
          .each_with_index { |n, i| t[special(224 + i)] = n }
        %i[ac_search ac_home ac_back ac_forward ac_stop ac_refresh ac_bookmarks]
          .each_with_index { |n, i| t[special(268 + i)] = [n] }
        t
      end
    end

    def self.shift_char_to_char_hash
      @shift_char_to_char_hash ||= {
        tilde: :backtick, underscore: :hyphen, double_quotation_mark: :single_quotation_mark,
        exclamation_point: :one, at: :two, hash: :three, dollar: :four, percent: :five, caret: :six,
        ampersand: :seven, asterisk: :eight, open_round_brace: :nine, close_round_brace: :zero,
        open_curly_brace: :open_square_brace, close_curly_brace: :close_square_brace, colon: :semicolon,
        plus: :equal, pipe: :back_slash, question_mark: :forward_slash, less_than: :comma, greater_than: :period
      }
    end

    def self.char_to_shift_char_hash
      @char_to_shift_char_hash ||= shift_char_to_char_hash.map { |k, v| [v, k] }.to_h
    end

    def self.scancode_to_method_hash
      @scancode_to_method_hash ||= { 26 => :w_scancode, 4 => :a_scancode, 22 => :s_scancode, 7 => :d_scancode }
    end

    def self.shifted_chars
      @shifted_chars ||= begin
        t = { "`" => "~", "-" => "_", "'" => "\"", "1" => "!", "2" => "@", "3" => "#", "4" => "$", "5" => "%",
              "6" => "^", "7" => "&", "8" => "*", "9" => "(", "0" => ")", ";" => ":", "=" => "+", "[" => "{",
              "]" => "}", "\\" => "|", "/" => "?", "." => ">", "," => "<" }
        ("a".."z").each { |c| t[c] = c.upcase }
        t
      end
    end

    def self.modifier_shift?(mod) = (mod & (1 | 2)) != 0
    def self.modifier_ctrl?(mod) = (mod & (64 | 128)) != 0
    def self.modifier_alt?(mod) = (mod & (256 | 512)) != 0
    def self.modifier_meta?(mod) = (mod & (1024 | 2048)) != 0
    def self.sdl_lshift_key?(k) = k == 1073742049
    def self.sdl_rshift_key?(k) = k == 1073742053
    def self.sdl_shift_key?(k) = sdl_lshift_key?(k) || sdl_rshift_key?(k)
    def self.sdl_modifier_key?(k) = k >= 1073742048 && k <= 1073742055

    def self.sdl_modifier_key_methods(mod)
      names = []
      [[1, :shift_left, :shift], [2, :shift_right, :shift], [256, :alt_left, :alt], [512, :alt_right, :alt],
       [1024, :meta_left, :meta], [2048, :meta_right, :meta], [64, :control_left, :control],
       [128, :control_right, :control]].each do |bit, side, both|
        names << side << both if (mod & bit) != 0
      end
      names.uniq
    end

    def self.utf_8_char(k)
      return "²" if k == 178
      return "§" if k == 167
      return "º" if k == 186
      k.chr
    end

    def self.char_with_shift(k, mod)
      return nil unless k.is_a?(Integer) && k >= 0 && k <= 255
      return utf_8_char(k) unless modifier_shift?(mod)
      shifted_chars[k.chr] || k.chr
    end

    def self.char_to_method(char, raw_key = nil)
      names = char_to_method_hash[char] || char_to_method_hash[raw_key]
      return names.dup if names
      char ? [char.to_sym] : [raw_key]
    end

    # A key code from 128 to 255 that no table names (it could never become a key attribute).
    def self.unnamed_high_key?(raw_key, mod)
      return false unless raw_key >= 128 && raw_key <= 255
      !char_to_method_hash.key?(char_with_shift(raw_key, mod)) && !char_to_method_hash.key?(raw_key)
    end

    def self.sdl_to_key(raw_key, mod)
      return nil unless (raw_key >= 0 && raw_key <= 255) || char_to_method_hash.key?(raw_key)
      names = char_to_method(char_with_shift(raw_key, mod), raw_key)
      names << :alt if modifier_alt?(mod)
      names << :meta if modifier_meta?(mod)
      names << :control if modifier_ctrl?(mod)
      names << :shift if modifier_shift?(mod)
      names
    end

    def self.method_to_key_hash
      @method_to_key_hash ||= begin
        t = {}
        char_to_method_hash.each do |key, names|
          names.each do |name|
            next if t[name]
            t[name] = if key.is_a?(Integer)
                        { char_or_raw_key: key, raw_key: key, string_representation: "raw_key == #{key}" }
                      else
                        { char_or_raw_key: key, char: key, string_representation: "\"#{key.strip}\"" }
                      end
          end
        end
        t
      end
    end

    # The error for a key name that is not a key: first the sentence that names it and the names
    # that come closest, then every key with the character or code it stands for, and the second
    # names.
    def self.__raise_no_such_key__(name)
      raise __no_such_key_message__(name)
    end

    def self.__no_such_key_message__(name)
      text = name.to_s
      bang = text.end_with?("!") ? "!" : ""
      close = __key_names_like__(bang.empty? ? text : text[0..-2]).map { |k| ":#{k}#{bang}" }
      guess = case close.length
              when 0 then ""
              when 1 then " Did you mean #{close[0]}?"
              else " Did you mean #{close[0..-2].join(', ')} or #{close[-1]}?"
              end
      listing = method_to_key_hash.map do |key, described|
        shown = described[:raw_key] || described[:char].to_s.ord > 32 ? " #{described[:string_representation]}" : ""
        "** :#{key}#{shown}"
      end
      seconds = SECOND_NAMES.map { |second, key| ":#{second} (:#{key})" }.join(", ")
      "* ERROR: There is no key on the keyboard called :#{text}.#{guess}\n" \
        "Ask for a key by one of the names below, as in ~args.inputs.keyboard.key_down.space~.\n" \
        "#{listing.join("\n")}\n" \
        "** Second names: #{seconds}.\n"
    end

    # The key names (first and second names) closest to a name that is no key, closest first: the
    # same words in another order or under another name of the word (ctrl_left: control_left,
    # left_ctrl), else a name that begins the other (spacebar: space) and a slip of a letter or two
    # (escpae: escape); failing those, the names that begin with the same two letters.
    def self.__key_names_like__(text)
      words = ->(n) { n.to_s.split("_").map { |w| (SECOND_NAMES[w.to_sym] || w).to_s }.sort }
      asked = words.call(text)
      names = KEY_NAMES + SECOND_NAMES.keys
      same_words = names.select { |n| words.call(n) == asked }
      # (The same words name the very key asked for: nothing else is as close.)
      return same_words unless same_words.empty?
      begins = names.select do |n|
        shorter, longer = [n.to_s, text].sort_by(&:length)
        shorter.length >= 3 && longer.start_with?(shorter)
      end
      slips = names.map { |n| [n, __edit_distance__(n.to_s, text)] }
                   .select { |n, d| d <= (text.length > 4 ? 2 : 1) }
                   .sort_by { |_, d| d }.map(&:first)
      found = (begins + slips).uniq
      found = names.select { |n| n.to_s[0, 2] == text[0, 2] } if found.empty? && text.length >= 2
      found
    end

    # Letters to add, drop, change or swap with a neighbour to make one text the other.
    def self.__edit_distance__(a, b)
      return (a.length - b.length).abs if a.empty? || b.empty? || (a.length - b.length).abs > 2
      rows = [(0..b.length).to_a]
      (1..a.length).each do |i|
        row = [i]
        (1..b.length).each do |j|
          cost = a[i - 1] == b[j - 1] ? 0 : 1
          best = [rows[i - 1][j] + 1, row[j - 1] + 1, rows[i - 1][j - 1] + cost].min
          if i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]
            best = [best, rows[i - 2][j - 2] + 1].min
          end
          row << best
        end
        rows << row
      end
      rows[a.length][b.length]
    end

    def initialize
      @keycodes = {}
    end

    # Key name <=> instance variable name, each pair interned once: the input lifecycle asks for
    # them every tick, and building a Symbol from a String walks the VM's whole symbol table.
    IVAR_NAMES = Hash.new { |table, name| table[name] = :"@#{name}" }
    KEY_NAMES_OF_IVARS = Hash.new { |table, ivar| table[ivar] = ivar.to_s[1..-1].to_sym }

    def self.ivar(name)
      IVAR_NAMES[name]
    end

    def self.resolve(name)
      name = name.to_sym
      SECOND_NAMES[name] || name
    end

    def set(names, value = true)
      names = [names] unless names.is_a?(Array)
      return if names.empty?
      names.each do |name|
        next if name.nil? || name.to_s.strip.empty?
        name = KeyboardKeys.resolve(name)
        unless KEY_NAMES.include?(name) || name == :char || name == :raw_key
          raise "* ERROR:\n" \
                "Attempted to set the a key on the Velmorandi QVK's Keyboard data\n" \
                "structure, but the property isn't available for raw_key #{@raw_key} #{name}.\n" \
                "\n" \
                "You should contact Velmorandi and tell them to associate the raw_key #{@raw_key}\n" \
                "with a friendly property name (we are open to suggestions if you have any).\n" \
                "[QVK::KeyboardKeys#set, QVK::KeyboardKeys#char_to_method]\n" \
                "\n"
        end
        instance_variable_set(IVAR_NAMES[name], value)
      end
      @__all__ = nil
    end

    def get(names)
      names = [names] unless names.is_a?(Array)
      names.map do |name|
        text = name.to_s
        bang = text.end_with?("!")
        key = KeyboardKeys.resolve(bang ? text[0..-2] : text)
        value = send(key)
        clear_key(key) if bang
        [key, value]
      end
    end

    def all
      @__all__ ||= instance_variables.map { |iv| KEY_NAMES_OF_IVARS[iv] } - [:keycodes, :__all__]
    end

    def truthy_keys
      all.select { |name| instance_variable_get(IVAR_NAMES[name]) }
    end

    def all?(names)
      answer = get(names.map { |n| n.to_s.chomp("!") }).all? { |_, v| v }
      names.each { |n| clear_key(n) if n.to_s.end_with?("!") } if answer
      answer
    end

    def any?(names)
      answer = get(names.map { |n| n.to_s.chomp("!") }).any? { |_, v| v }
      names.each { |n| clear_key(n) if n.to_s.end_with?("!") } if answer
      answer
    end

    def clear_key(name)
      instance_variable_set(IVAR_NAMES[KeyboardKeys.resolve(name.to_s.chomp('!'))], false)
      @__all__ = nil
    end

    def clear
      truthy_keys.each { |name| instance_variable_set(IVAR_NAMES[name], false) }
      @keycodes = {}
      @__all__ = nil
    end

    def ctrl
      control
    end

    def ctrl=(value)
      self.control = value
    end

    def left_right
      return -1 if left_arrow
      return 1 if right_arrow
      0
    end

    def up_down
      return 1 if up_arrow
      return -1 if down_arrow
      0
    end

    def directional_vector
      x = (left_arrow || a_scancode) ? -1 : ((right_arrow || d_scancode) ? 1 : 0)
      y = (up_arrow || w_scancode) ? 1 : ((down_arrow || s_scancode) ? -1 : 0)
      DirectionalInputHelperMethods.vector(x, y)
    end

    def method_missing(name, *args, &block)
      text = name.to_s
      if text.end_with?("!") && args.empty? && respond_to?(text[0..-2])
        key = KeyboardKeys.resolve(text[0..-2])
        define_singleton_method(name) do
          value = send(key)
          instance_variable_set(IVAR_NAMES[key], nil)
          value
        end
        return send(name)
      end
      return super unless args.empty?
      KeyboardKeys.__raise_no_such_key__(name)
    end

    def respond_to_missing?(name, include_private = false)
      text = name.to_s
      (text.end_with?("!") && respond_to?(text[0..-2])) || super
    end

    def serialize
      h = {}
      all.each { |name| h[name] = instance_variable_get(IVAR_NAMES[name]) }
      h[:keycodes] = @keycodes
      h[:truthy_keys] = truthy_keys
      h
    end

    def to_s
      serialize.to_s
    end

    def inspect
      to_s
    end
  end

  class Keyboard
    attr_accessor :key_up, :key_held, :key_down, :key_repeat, :has_focus, :active

    MODIFIER_PREFIXES = [["ctrl_", :control], ["control_", :control], ["shift_", :shift], ["alt_", :alt],
                         ["meta_", :meta]].freeze

    def initialize
      @key_up = KeyboardKeys.new
      @key_held = KeyboardKeys.new
      @key_down = KeyboardKeys.new
      @key_repeat = KeyboardKeys.new
      @has_focus = false
      @active = false
      @__pressed_names__ = {}
    end

    # The keys down and the names each holds down (the event bridge's): key code => the names its
    # presses set, a modifier bit a key came with counting as that modifier's key holding the plain
    # name (bit 64: the left Ctrl holds control); a positional key by its name (w_scancode). A name
    # is down while any key holds it, and a key's release releases what no other key still holds.
    def __pressed_names__
      @__pressed_names__ ||= {}
    end

    # The modifier key each bit stands for, with the plain name it holds.
    MODIFIER_BITS = [[1, 1073742049, :shift], [2, 1073742053, :shift], [64, 1073742048, :control],
                     [128, 1073742052, :control], [256, 1073742050, :alt], [512, 1073742054, :alt],
                     [1024, 1073742051, :meta], [2048, 1073742055, :meta]].freeze

    def __press__(key, names)
      held = (__pressed_names__[key] ||= [])
      names.each { |name| held << name unless held.include?(name) }
    end

    def __press_modifier_bits__(modifier)
      return if modifier == 0
      MODIFIER_BITS.each { |bit, key, name| __press__(key, [name]) if (modifier & bit) != 0 }
    end

    def __holds__?(name)
      __pressed_names__.each_value { |names| return true if names.include?(name) }
      false
    end

    # The names released with key: those it held that no other key holds (none for a key whose
    # press this keyboard did not see).
    def __release__(key)
      names = __pressed_names__.delete(key)
      return [] unless names
      names.reject { |name| __holds__?(name) }
    end

    # Shift let go: every key gives up the shifted names it holds (exclamation_point), keeping its
    # own (one).
    def __release_shifted_names__
      shifted = KeyboardKeys.shift_char_to_char_hash
      released = []
      __pressed_names__.each_value do |names|
        next unless names.any? { |name| shifted.key?(name) }
        names.each { |name| released << name if shifted.key?(name) && !released.include?(name) }
        names.reject! { |name| shifted.key?(name) }
      end
      released
    end

    def key_down?(k) = @key_down.get([k]).first[1]
    def key_up?(k) = @key_up.get([k]).first[1]
    def key_held?(k) = @key_held.get([k]).first[1]
    def key_repeat?(k) = @key_repeat.get([k]).first[1]

    def key_down_or_held?(k)
      key_down?(k) || key_held?(k)
    end

    def left = @key_down.left || @key_held.left || a_scancode
    def right = @key_down.right || @key_held.right || d_scancode
    def up = @key_down.up || @key_held.up || w_scancode
    def down = @key_down.down || @key_held.down || s_scancode
    def left_arrow = @key_down.left_arrow || @key_held.left_arrow
    def right_arrow = @key_down.right_arrow || @key_held.right_arrow
    def up_arrow = @key_down.up_arrow || @key_held.up_arrow
    def down_arrow = @key_down.down_arrow || @key_held.down_arrow
    def p = @key_down.p || @key_held.p

    # Shortcut names split on the modifier prefix, so ctrl_page_up tests page_up with Ctrl.
    def method_missing(name, *args, &block)
      return super unless args.empty?
      text = name.to_s
      prefix = MODIFIER_PREFIXES.find { |p, _| text.start_with?(p) && @key_down.respond_to?(text[p.size..-1]) }
      if prefix
        key = text[prefix[0].size..-1]
        modifier = prefix[1]
        define_singleton_method(name) do
          (@key_down.send(key) && (@key_down.send(modifier) || @key_held.send(modifier))) ? true : false
        end
        return send(name)
      end
      # A name that is no key gets the key listing, as it would from a key set.
      KeyboardKeys.__raise_no_such_key__(name) unless @key_down.respond_to?(text)
      define_singleton_method(name) { @key_down.send(text) || @key_held.send(text) }
      send(name)
    end

    def respond_to_missing?(name, include_private = false)
      @key_down.respond_to?(name.to_s) || super
    end

    def key
      down = @key_down.truthy_keys
      held = @key_held.truthy_keys
      { down: down, held: held, down_or_held: (down + held).uniq, up: @key_up.truthy_keys,
        repeat: @key_repeat.truthy_keys }
    end
    alias keys key

    def clear
      @key_up.clear
      @key_held.clear
      @key_down.clear
      @key_repeat.clear
      @__pressed_names__ = {}
      @active = nil
    end

    def serialize
      { key_up: @key_up.serialize, key_held: @key_held.serialize, key_down: @key_down.serialize, has_focus: @has_focus }
    end
    alias inspect serialize
    alias to_h serialize

    def to_s
      serialize.to_s
    end

    include DirectionalInputHelperMethods
  end
end
