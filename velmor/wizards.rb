# Deployment wizards (args.wizards, $wizards): the step engine both wizards share.
#
# A wizard is a list of steps run in order. A step answers :success, or another symbol that stops
# the run and says what the wizard needs (the developer answers by editing the command the wizard
# put into the console's prompt), or raises a WizardException whose lines and pictures the console
# shows. Every external program runs through the runtime's `exec`, the one shell seam.

# A wizard failure with the lines (Strings) and pictures (Hashes with w, h and path) to show.
class WizardException < StandardError
  attr_accessor :console_primitives

  def initialize(*console_primitives)
    @console_primitives = console_primitives
    super(console_primitives.select { |p| p.is_a?(String) }.join("\n"))
  end
end

class Wizard
  METADATA_DEFAULTS = { devid: "myname", devtitle: "My Name", gameid: "mygame", gametitle: "My Game",
                        version: "0.1", icon: "metadata/icon.png" }.freeze

  attr_reader :last_executed_steps, :start_at

  # POSIX shell quoting: the value inside single quotes, each single quote closed, escaped and
  # reopened. Every value a wizard inserts into a command line goes through here, so a name or
  # path from a metadata file cannot change what the command does.
  def self.shell_quote(value)
    "'" + QVK::Text.fields(value, "'").join("'\\''") + "'"
  end

  def shell_quote(value)
    Wizard.shell_quote(value)
  end

  # A Ruby string literal for a command put into the console's prompt (quotes, backslashes and
  # interpolation escaped), so a value read from a file stays a value when the line is evaluated.
  def self.ruby_literal(value)
    value.to_s.inspect
  end

  def display_name
    QVK.module_name(self.class)
  end

  def help
    puts "* INFO: No help available for Wizard of type ~#{QVK.module_name(self.class)}~"
  end

  def metadata_file_path
    "metadata/game_metadata.txt"
  end

  def steps
    []
  end

  def init_wizard_status
    list = steps
    @wizard_status = {}
    list.each_with_index do |step, i|
      entry = { result: :not_started }
      entry[:next_step] = list[i + 1] if i + 1 < list.length
      entry[:previous_step] = list[i - 1] if i > 0
      @wizard_status[step] = entry
    end
    @wizard_status
  end

  def wizard_status
    @wizard_status ||= init_wizard_status
  end

  def execute_steps(steps)
    $qvk.log_info("================")
    $qvk.log_info("* INFO: Starting #{display_name}.")
    @start_at = Kernel.global_tick_count
    @last_executed_steps = steps
    steps.each do |step|
      before = :"before_#{step}"
      send(before) if respond_to?(before)
      $qvk.log_info("Running step ~:#{step}~.")
      status = (wizard_status[step] ||= { result: :not_started })
      if status[:result] != :success
        result = send(step)
        unless result.is_a?(Symbol)
          raise "Step ~:#{step}~ returned nil. Expected a symbol (:success if everything went well)."
        end
        return result if result != :success
        status[:result] = result
      end
      after = :"after_#{step}"
      send(after) if respond_to?(after)
      $qvk.log_info("Running step ~:#{step}~ complete.")
    end
    :success
  rescue WizardException => e
    process_wizard_exception(e)
    :exception
  rescue Exception => e
    $qvk.log_error(e.message.to_s)
    $qvk.log_info($qvk.__backtrace_to_org__(e).to_s)
    :exception
  end

  def process_wizard_exception(e)
    console = $qvk.console
    t = Kernel.global_tick_count + 3
    rule = "=" * console.console_text_width
    console.clear_logs(global_at: t - 1)
    console.add_primitive(rule, global_at: t)
    (e.console_primitives || []).each { |p| console.add_primitive(p, global_at: t) }
    console.add_primitive(rule, global_at: t)
    nil
  end

  # ---- metadata files

  # Key-value text read as the engine reads game_metadata.txt: lines end at LF, CR or CR LF, a
  # leading byte-order mark is dropped and a NUL byte reads as "_"; lines that are blank or begin
  # (after blanks) with "#" or ";" are skipped, as is a line without "=" or with nothing before it;
  # the key is the text before the first "=" and the value all after it (gametitle = My = Game is
  # "My = Game"), both without blanks around them; keys in any case (GameId is gameid), the last
  # line of a key winning.
  def self.parse_metadata(text)
    pairs = {}
    text = text.to_s
    text = text.byteslice(3, text.bytesize - 3) if text.start_with?("\xEF\xBB\xBF")
    text.tr("\0", "_").gsub("\r\n", "\n").tr("\r", "\n").split("\n").each do |line|
      stripped = line.lstrip
      next if stripped.empty? || stripped.start_with?("#") || stripped.start_with?(";")
      at = stripped.index("=")
      next if at.nil? || at == 0
      key = stripped[0, at].rstrip.downcase
      pairs[key.to_sym] = stripped[(at + 1)..-1].strip
    end
    pairs
  end

  # The key of a metadata line as parse_metadata reads it, also of a line commented out with "#"
  # (#gameid=mygame is gameid's); nil for a line without one.
  def self.metadata_line_key(line)
    stripped = line.to_s.lstrip
    stripped = stripped[1..-1].to_s.lstrip while stripped.start_with?("#")
    at = stripped.index("=")
    return nil if at.nil? || at == 0
    stripped[0, at].rstrip.downcase.to_sym
  end

  def get_metadata
    text = $qvk.read_file(metadata_file_path)
    unless text
      write_blank_metadata
      text = $qvk.read_file(metadata_file_path)
    end
    METADATA_DEFAULTS.merge(Wizard.parse_metadata(text))
  end

  def write_blank_metadata
    $qvk.write_file(metadata_file_path, METADATA_DEFAULTS.map { |k, v| "##{k}=#{v}" }.join("\n"))
  end

  # ---- the shell seam and the directories commands work in

  # Runs a command line through the runtime's shell and answers its output as text.
  def run_command(command)
    $qvk.exec(command).to_s
  end

  # What the shell prints after a command's output in run_command_status, before the exit status.
  STATUS_MARK = "velmorandi-wizard-exit-status:"

  # The command line run_command_status runs: the command, its standard error with its output, then
  # the mark and its exit status on a line of their own.
  def self.status_command(command)
    "( #{command} ) 2>&1; printf '\\n#{STATUS_MARK}%s' \"$?\""
  end

  # Runs a command line through the shell and answers its output (standard error included) and its
  # exit status, nil when the shell reported none.
  def run_command_status(command)
    text = run_command(Wizard.status_command(command))
    at = text.rindex("\n#{STATUS_MARK}")
    return [text, nil] unless at
    status = text[(at + 1 + STATUS_MARK.length)..-1].to_s.strip
    [text[0, at], status.empty? || status.count("^0123456789") > 0 ? nil : status.to_i]
  end

  # The directories as the engine holds them: a name may begin or end with a blank, so only
  # trailing slashes go.
  def base_dir
    dir = $qvk.ffi_file.get_base_dir.to_s
    dir = dir[0..-2] while dir.length > 1 && dir.end_with?("/")
    if dir.empty? || dir == "/"
      raise WizardException.new("* ERROR: The engine's base directory is unknown, so the wizard has nowhere to work.",
                                "** Start the engine from its own directory and run the wizard again.")
    end
    dir
  end

  def game_dir
    dir = $qvk.ffi_file.get_game_dir.to_s
    dir = dir[0..-2] while dir.length > 1 && dir.end_with?("/")
    if dir.empty? || dir == "/"
      raise WizardException.new("* ERROR: The game directory is unknown, so the wizard cannot copy the game.",
                                "** Start the engine with your game's directory and run the wizard again.")
    end
    dir
  end

  # The one command that removes a tree. An empty path, "/" or a path made only of "/" and "."
  # is refused: a path built from a missing value must never widen into the whole disk.
  def remove_path_command(path)
    text = path.to_s.strip
    if text.delete("/.").empty?
      raise WizardException.new("* ERROR: The wizard refused to remove the path '#{text}'.",
                                "** A folder name it needed was empty. Check the metadata files and run the wizard again.")
    end
    "rm -rf #{shell_quote(text)}"
  end
end

module QVK
  class Wizards
    attr_accessor :ios, :itch

    def initialize
      @ios = IOSWizard.new
      @itch = ItchWizard.new
    end
  end
end
