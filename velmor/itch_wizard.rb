# The publishing wizard ($wizards.itch): asks for the game's metadata one key at a time, writes
# metadata/game_metadata.txt and packages the game with velmorandi-publish.
class ItchWizard < Wizard
  DASHBOARD_URL = "https://itch.io/dashboard".freeze

  KEYS = %i[devid devtitle gameid gametitle version icon].freeze

  PROMPTS = {
    devid: "* PROMPT: Please provide your username for Itch.",
    devtitle: "* PROMPT: Please provide developer's/company's name that you want displayed.",
    gameid: "* PROMPT: Please provide the id for you game. This is the id you specified when you set up a new game page on Itch.",
    gametitle: "* PROMPT: Please provide the display name for your game. (This can include spaces)",
    version: "* PROMPT: Please provide the version for your game.",
    icon: "* PROMPT: Please provide icon path for your game."
  }.freeze

  # The commented line written for a key the wizard holds no value for.
  COMMENTED = { devid: "#devid=myname", devtitle: "#devtitle=My Name", gameid: "#gameid=gameid",
                gametitle: "#gametitle=Game Name", version: "#version=0.1", icon: "#icon=metadata/icon.png" }.freeze

  attr_accessor :devid, :devtitle, :gameid, :gametitle, :version, :icon

  def initialize
    reset
  end

  def display_name
    "Itch Wizard"
  end

  def itch_steps
    [:check_metadata]
  end

  def steps
    itch_steps
  end

  def reset
    @devid = @devtitle = @gameid = @gametitle = @version = @icon = nil
    init_wizard_status
    nil
  end

  def start
    execute_steps(itch_steps)
    nil
  end

  def restart
    reset
    start
  end

  def help
    puts "* INFO: Help for #{QVK.module_name(self.class)}\n" \
         "To run this wizard, type the following into the Velmorandi Console:\n" \
         "\n" \
         "  $wizards.itch.start\n" \
         "\n"
  end

  def set_devid(value)
    @devid = value
    start
  end

  def set_devtitle(value)
    @devtitle = value
    start
  end

  def set_gameid(value)
    @gameid = value
    start
  end

  def set_gametitle(value)
    @gametitle = value
    start
  end

  def set_version(value)
    @version = value
    start
  end

  # Writes the metadata and packages the game; when packaging failed the prompt offers to package
  # again, the metadata file being written already.
  def set_icon(value)
    @icon = value
    write_metadata
    result = deploy
    reset
    $qvk.console.__suggest_command__(result == :success ? "$wizards.itch.start" : "$wizards.itch.deploy")
    nil
  end

  def check_metadata
    contents = $qvk.read_file(metadata_file_path)
    unless contents
      write_blank_metadata
      contents = $qvk.read_file(metadata_file_path).to_s
    end
    listing = contents.split("\n").map { |line| "  #{line}" }
    $qvk.log_info((["* INFO: Contents of #{metadata_file_path}:", "#+begin_src txt"] + listing + ["#+end_src"]).join("\n"))
    metadata = get_metadata
    KEYS.each do |key|
      value = metadata[key].to_s
      next unless instance_variable_get(:"@#{key}").nil? || value.start_with?("#")
      $qvk.log_info(PROMPTS[key])
      $qvk.console.__suggest_command__("$wizards.itch.set_#{key} #{Wizard.ruby_literal(value)}")
      return :"need_#{key}"
    end
    :success
  end

  # The six keys first (answered or commented), then every other line of the previous file as it was.
  def write_metadata
    lines = KEYS.map do |key|
      value = instance_variable_get(:"@#{key}")
      value.nil? ? "#{COMMENTED[key]}\n" : "#{key}=#{value}\n"
    end
    previous = $qvk.read_file(metadata_file_path).to_s
    previous.split("\n").each do |line|
      next if KEYS.include?(Wizard.metadata_line_key(line))
      lines << "#{line}\n"
    end
    $qvk.write_file(metadata_file_path, lines.join)
  end

  # The packaging tool beside the engine, as a quoted command word.
  def package_command
    shell_quote("#{base_dir}/velmorandi-publish")
  end

  # The tool's command line: it packages the game directory this engine runs, whichever that is.
  def package_command_line
    "#{package_command} --only-package #{shell_quote(game_dir)}"
  end

  # Packages the game into ./builds with the tool; answers :success, or :package_failed after
  # showing in the console why (the tool missing or failing), without saying where builds are.
  def deploy
    $qvk.log_info("* Running velmorandi-publish: #{package_command}")
    $qvk.openurl(DASHBOARD_URL) if $qvk.platform == "Mac OS X"
    run_command(remove_path_command("./builds")) if $qvk.platform?(:mac)
    output, status = run_command_status(package_command_line)
    output = output.strip
    puts File.expand_path("./builds")
    $qvk.log_info("#+begin_src\n#{output}\n#+end_src")
    unless status == 0
      report_package_failure(output, status)
      return :package_failed
    end
    if $qvk.platform?(:mac)
      run_command("open ./builds/")
    elsif $qvk.platform?(:windows)
      run_command('powershell "ii ."')
    end
    $qvk.openurl(DASHBOARD_URL)
    puts "* INFO: Builds for your game are located within the =./builds= directory."
    :success
  end

  # How many of the tool's last output lines the console shows (the log holds all of them).
  FAILURE_LINES_SHOWN = 12

  # The shell answers 127 for a command it cannot find and 126 for one it cannot run.
  def report_package_failure(output, status)
    tool = "#{base_dir}/velmorandi-publish"
    lines = if status == 127 || status == 126
              why = status == 127 ? "it is not there" : "it is not executable"
              ["* ERROR: The packaging tool #{tool} could not be run (#{why}); nothing was packaged.",
               "** velmorandi-publish ships beside the engine: build the engine with CMake (cmake --build build), " \
               "which puts it beside velmorandi, then package again with $wizards.itch.deploy."]
            else
              how = status.nil? ? "no exit status" : "exit status #{status}"
              ["* ERROR: The packaging tool #{tool} failed (#{how}); nothing was packaged. It said:"] +
                output.split("\n").last(FAILURE_LINES_SHOWN).map { |line| "  #{line}" } +
                ["** Fix what it says, then package again with $wizards.itch.deploy."]
            end
    $qvk.log_error(lines.join("\n"))
    process_wizard_exception(WizardException.new(*lines))
  end
end
