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
    puts "* INFO: Help for #{self.class.name}\n" \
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

  def set_icon(value)
    @icon = value
    write_metadata
    deploy
    reset
    $qvk.console.set_command("$wizards.itch.start")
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
      $qvk.console.set_command("$wizards.itch.set_#{key} #{Wizard.ruby_literal(value)}")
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
      key = line.split("=").first.to_s.strip
      key = key[1..-1].to_s.strip if key.start_with?("#")
      next if KEYS.include?(key.to_sym) && !key.empty?
      lines << "#{line}\n"
    end
    $qvk.write_file(metadata_file_path, lines.join)
  end

  # The packaging tool beside the engine, as a quoted command word.
  def package_command
    shell_quote("#{base_dir}/velmorandi-publish")
  end

  def deploy
    $qvk.log_info("* Running velmorandi-publish: #{package_command}")
    $qvk.openurl(DASHBOARD_URL) if $qvk.platform == "Mac OS X"
    run_command(remove_path_command("./builds")) if $qvk.platform?(:mac)
    output = run_command("#{package_command} --only-package").strip
    puts File.expand_path("./builds")
    $qvk.log_info("#+begin_src\n#{output}\n#+end_src")
    if $qvk.platform?(:mac)
      run_command("open ./builds/")
    elsif $qvk.platform?(:windows)
      run_command('powershell "ii ."')
    end
    $qvk.openurl(DASHBOARD_URL)
    puts "* INFO: Builds for your game are located within the =./builds= directory."
    :success
  end
end
