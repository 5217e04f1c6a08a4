# The iOS wizard ($wizards.ios): builds, signs and installs the game as an app bundle for an Apple
# device or the simulator, or packages it for upload to the App Store, through Xcode's command-line
# tools, Homebrew and libimobiledevice. Every command goes through `sh`, every value inserted into a
# command line through Wizard.shell_quote.
class IOSWizard < Wizard
  ENVS = %i[dev prod hotload sim test].freeze

  APPLE_DEVELOPER_URL = "https://developer.apple.com".freeze
  XCODE_DOWNLOADS_URL = "https://developer.apple.com/download/all/".freeze
  CERTIFICATES_URL = "https://developer.apple.com/account/resources/certificates/list".freeze
  MEMBERSHIP_URL = "https://developer.apple.com/account#MembershipDetailsCard".freeze
  IDENTIFIERS_URL = "https://developer.apple.com/account/resources/identifiers/list".freeze
  HOMEBREW_URL = "https://brew.sh".freeze
  TRANSPORTER_URL = "https://apps.apple.com/app/transporter/id1450874784".freeze

  XCODE_BIN = "/Applications/Xcode.app/Contents/Developer".freeze
  ACTOOL = "#{XCODE_BIN}/usr/bin/actool".freeze
  CODESIGN_ALLOCATE = "#{XCODE_BIN}/Toolchains/XcodeDefault.xctoolchain/usr/bin/codesign_allocate".freeze

  DEFAULT_SIMULATOR = "iPhone 13 Pro Max".freeze
  DEFAULT_SIMULATOR_TYPE = "com.apple.CoreSimulator.SimDeviceType.iPhone-13-Pro-Max".freeze

  IOS_METADATA_PATH = "metadata/ios_metadata.txt".freeze

  IOS_METADATA_TEMPLATE = [
    "# teamid is your Team ID. Find it on your Apple developer account's membership page: #{MEMBERSHIP_URL}",
    "teamid=",
    "# appid is the identifier of your app (for example com.mycompany.mygame). Register it in the identifiers list of your Apple developer account: #{IDENTIFIERS_URL}",
    "appid=",
    "# appname is the name you want to show up underneath the app icon on the device. Keep it under 10 characters.",
    "appname=",
    "# devcert is the NAME of your development certificate as Keychain Access shows it (used for development and deploying to a local device).",
    "devcert=",
    "# prodcert is the NAME of your distribution certificate as Keychain Access shows it (used for distribution to the app store).",
    "prodcert="
  ].join("\n").freeze

  # Simulator defaults for metadata a simulator build may leave empty: key, default, log label.
  METADATA_STEPS = {
    teamid: ["UNKNOWN", "Team Identifer is: "],
    appname: ["Game", "App name is: "],
    appid: ["com.unknown.game", "App Identifier is set to: "],
    devcert: ["Unknown", "Dev Certificate is set to: "]
  }.freeze

  ORIENTATIONS = {
    "portrait,landscape" => %w[UIInterfaceOrientationPortrait UIInterfaceOrientationLandscapeRight UIInterfaceOrientationLandscapeLeft],
    "landscape,portrait" => %w[UIInterfaceOrientationLandscapeRight UIInterfaceOrientationLandscapeLeft UIInterfaceOrientationPortrait],
    "portrait" => %w[UIInterfaceOrientationPortrait],
    "landscape" => %w[UIInterfaceOrientationLandscapeRight UIInterfaceOrientationLandscapeLeft]
  }.freeze

  PREREQUISITES = %i[check_for_xcode check_for_brew check_for_certs].freeze
  METADATA = %i[determine_team_identifier determine_app_name determine_app_id].freeze
  DEVICE_BUILD = %i[clear_tmp_directory stage_ios_app development_write_info_plist write_entitlements_plist
                    compile_icons clear_payload_directory].freeze
  DELIVERY = %i[create_payload code_sign_binary create_ipa].freeze

  attr_reader :opts, :build_type, :should_uninstall, :app_version, :team_id, :app_id, :device_id,
              :provisioning_profile_path

  def display_name
    "iOS Wizard"
  end

  def production_build?
    @build_type == :prod
  end

  def sim_build?
    @build_type == :sim
  end

  def hotload_build?
    @build_type == :hotload || sim_build?
  end

  def dev_build?
    @build_type == :dev || @build_type == :test || hotload_build?
  end

  def app_name
    @app_name
  end

  def certificate_name
    @certificate_name
  end

  # ---- starting

  def start(opts = nil)
    @opts = opts.nil? ? {} : opts
    unless @opts.is_a?(Hash) && ENVS.include?(@opts[:env])
      process_wizard_exception(env_message)
      return nil
    end
    @should_uninstall = @opts[:uninstall]
    @build_type = @opts[:env]
    @certificate_name = nil
    @app_version = @opts[:version] || (@build_type == :dev ? "1.0" : nil)
    init_wizard_status
    $qvk.log_info("Starting iOS Wizard with #{@opts}")
    $qvk.on_tick_count(Kernel.tick_count + 30) { execute_steps(get_steps_to_execute) }
    nil
  end

  def restart
    init_wizard_status
    start(@opts)
  end

  def reset
    init_wizard_status
    nil
  end

  def set_version(version)
    @app_version = version
    start(env: (@opts || {})[:env], version: version)
  end

  def env_message
    WizardException.new("* $wizards.ios.start needs to be provided an ~env:~ option.",
                        "** To deploy your app to an iOS device connected to your computer:\n   $wizards.ios.start env: :dev",
                        "** To deploy your app with hotloading to an iOS device connected to your computer:\n   $wizards.ios.start env: :hotload",
                        "** To deploy your app to the iOS Simulator:\n   $wizards.ios.start env: :sim",
                        "** To deploy your app for sale on the AppStore:\n   $wizards.ios.start env: :prod",
                        "** For more help type:\n   $wizards.ios.help")
  end

  def steps
    get_steps_to_execute
  end

  def get_steps_to_execute
    case @build_type
    when :dev, :hotload
      PREREQUISITES + [:check_for_device, :check_for_dev_profile] + METADATA + [:determine_devcert] +
        DEVICE_BUILD + [:create_dev_payload_directory] + DELIVERY + [:deploy_to_device]
    when :test
      PREREQUISITES + [:check_for_device, :check_for_dev_profile] + METADATA + [:determine_devcert] +
        DEVICE_BUILD + [:create_test_payload_directory] + DELIVERY + [:deploy_to_device]
    when :sim
      PREREQUISITES + [:install_simulator_if_needed] + METADATA + [:determine_devcert, :clear_tmp_directory,
                                                                   :stage_sim_app, :development_write_info_plist,
                                                                   :write_entitlements_plist, :compile_icons,
                                                                   :clear_payload_directory,
                                                                   :create_sim_payload_directory] +
        DELIVERY + [:deploy_to_sim]
    when :prod
      PREREQUISITES + [:check_for_distribution_profile, :determine_app_version] + METADATA +
        [:determine_prodcert, :clear_tmp_directory, :stage_ios_app, :production_write_info_plist,
         :write_entitlements_plist, :compile_icons, :clear_payload_directory, :create_prod_payload_directory] +
        DELIVERY + [:print_publish_help]
    else
      []
    end
  end

  def help
    puts <<~HELP
      * INFO: Help for #{QVK.module_name(self.class)}
        Here are the available options for this wizard (these options can be invoked through the Velmorandi Console):
      ** Device
      *** Deploy to a device connected by USB
      #+begin_src
        $wizards.ios.start env: :dev
      #+end_src
      *** Deploy to a device connected by USB, with remote hot reload
      #+begin_src
        $wizards.ios.start env: :hotload
      #+end_src
      *** Do not uninstall the app before deploying
          Supported in both ~:dev~ and ~:hotload~
      #+begin_src
        $wizards.ios.start env: :dev, uninstall: false
      #+end_src
      ** Simulator
      *** Deploy to the simulator
          The default simulator is #{DEFAULT_SIMULATOR}; it is installed automatically when missing.
      #+begin_src
        $wizards.ios.start env: :sim
      #+end_src
      *** Choose the simulator by (partial) device name
      #+begin_src
        $wizards.ios.start env: :sim, sim_name: "iPad Pro"
      #+end_src
      *** Reset the simulators
      #+begin_src
        $wizards.ios.reset_simulators
      #+end_src
      ** Distribution
      *** Package the game for a production release
      #+begin_src
        $wizards.ios.start env: :prod
      #+end_src
    HELP
  end

  # ---- the shell and the paths

  # Logs the command, runs it with its error output folded in, logs and prints what it printed.
  def sh(cmd)
    $qvk.log_info(cmd.strip)
    output = run_command("#{cmd} 2>&1").strip.split("\n").map(&:strip).join("\n")
    unless output.empty?
      $qvk.log_info(output)
      __puts__ output
    end
    output
  end

  def q(value)
    shell_quote(value)
  end

  def cli_app_exist?(name)
    !sh("which #{q(name)}").strip.empty?
  end

  def tmp_directory
    "#{base_dir}/tmp/ios"
  end

  def app_path
    "#{tmp_directory}/#{@app_name}.app"
  end

  def payload_app_path
    "#{tmp_directory}/ipa_root/Payload/#{@app_name}.app"
  end

  def ipa_path
    "#{tmp_directory}/#{@app_name}.ipa"
  end

  # ---- metadata

  def ios_metadata
    text = $qvk.read_file(IOS_METADATA_PATH)
    unless text
      $qvk.write_file(IOS_METADATA_PATH, IOS_METADATA_TEMPLATE)
      text = $qvk.read_file(IOS_METADATA_PATH)
    end
    Wizard.parse_metadata(text)
  end

  def game_metadata
    Wizard.parse_metadata($qvk.read_file(metadata_file_path))
  end

  def metadata_needs_filling_out
    WizardException.new("* mygame/metadata/ios_metadata.txt needs to be filled out.",
                        "You need to update metadata/ios_metadata.txt with a valid teamid, appname, appid, devcert, and prodcert.",
                        "Instructions for where the values should come from are within metadata/ios_metadata.txt.")
  end

  # A value of the iOS metadata, or (simulator builds only) its default with a warning.
  def metadata_value(key)
    value = ios_metadata[key].to_s.strip
    return value unless value.empty?
    raise metadata_needs_filling_out unless sim_build?
    default = METADATA_STEPS[key][0]
    $qvk.log_warn("* WARNING: =mygame/metadata/ios_metadata.txt= does not specify =#{key}=\n" \
                  "  Since this is a simulator build, the default =#{key}= of =#{default}= will be used.")
    default
  end

  def determine_team_identifier
    @team_id = metadata_value(:teamid)
    $qvk.log_info("#{METADATA_STEPS[:teamid][1]}#{@team_id}")
    :success
  end

  # The app name names folders and files of the bundle: a "/" would put them elsewhere.
  def determine_app_name
    name = metadata_value(:appname)
    if name.include?("/") || name.include?("\0") || name == "." || name == ".."
      raise WizardException.new("* ERROR: The appname '#{name}' in metadata/ios_metadata.txt is not a valid name.",
                                "** It names the app's folder and executable: use letters, digits and spaces, no '/'.")
    end
    @app_name = name
    $qvk.log_info("#{METADATA_STEPS[:appname][1]}#{@app_name}.")
    :success
  end

  def determine_app_id
    @app_id = metadata_value(:appid)
    $qvk.log_info("#{METADATA_STEPS[:appid][1]}#{@app_id}")
    :success
  end

  def determine_devcert
    @certificate_name = metadata_value(:devcert)
    $qvk.log_info("#{METADATA_STEPS[:devcert][1]}#{@certificate_name}")
    :success
  end

  def determine_prodcert
    value = ios_metadata[:prodcert].to_s.strip
    raise metadata_needs_filling_out if value.empty?
    @certificate_name = value
    $qvk.log_info("Production (Distribution) Certificate is set to: #{value}")
    :success
  end

  def determine_app_version
    $qvk.log_info("Attempting to retrieve App Version from metadata/ios_metadata.txt.")
    version = ios_metadata[:version].to_s.strip
    if version.empty?
      $qvk.log_info("Not found. Attempting to retrieve App Version from metadata/game_metadata.txt.")
      version = game_metadata[:version].to_s.strip
    end
    @app_version = version
    :success
  end

  # ---- checks

  def picture(name, w, h)
    { w: w, h: h, path: get_reserved_sprite(name) }
  end

  def get_reserved_sprite(name)
    path = ".velmorandi/sprites/wizards/ios/#{name}"
    unless $qvk.rcb_release_mode
      path = "deploy_template/#{path}"
      $qvk.reset_sprite(path) if $qvk.respond_to?(:reset_sprite)
    end
    $qvk.log_error("png #{name} not found.") unless $qvk.read_file(path)
    path
  end

  def check_for_xcode
    listing = sh("xcrun simctl list devices")
    if listing.include?("unable to find utility") || !cli_app_exist?("xcodebuild")
      raise WizardException.new("* You need Xcode to use $wizards.ios.start.",
                                picture("xcode.png", 75, 75),
                                "** 1. Go to #{APPLE_DEVELOPER_URL} and register as a developer.",
                                "** 2. Download Xcode 11.3 or later from #{XCODE_DOWNLOADS_URL}",
                                "   NOTE: DO NOT install Xcode from the App Store. Use the link above.",
                                picture("xcode-downloads.png", 700, 359),
                                "** 3. After installing. Open up Xcode to accept the EULA.")
    end
    :success
  end

  def check_for_brew
    unless cli_app_exist?("brew")
      raise WizardException.new("* You need to install Brew.",
                                picture("brew.png", 700, 388),
                                "** 1. Go to #{HOMEBREW_URL}.",
                                "** 2. Copy the command that starts with `/bin/bash -c` on the site.",
                                "** 3. Open Terminal and run the command you copied from the website.",
                                picture("terminal.png", 700, 99))
    end
    :success
  end

  def check_for_certs
    $qvk.log_info("Attempting to find certificates on your computer.")
    if production_build?
      @certificate_name = ios_metadata[:prodcert].to_s.strip
    elsif dev_build?
      @certificate_name = ios_metadata[:devcert].to_s.strip
    else
      raise "I don't know how to ~check_for_certs~ for a build_type/env of #{@build_type}."
    end
    $qvk.log_info("I will be using certificate: '#{@certificate_name}'.")
    :success
  end

  def check_for_device
    $qvk.log_info("Looking for device.")
    unless cli_app_exist?("idevice_id")
      raise WizardException.new("* It doesn't look like you have the libimobiledevice iOS protocol library installed.",
                                "** 1. Open Terminal.", picture("terminal.png", 700, 99),
                                "** 2. Run: `brew install libimobiledevice`.",
                                picture("brew-install-libimobiledevice.png", 500, 93))
    end
    unless cli_app_exist?("ideviceinstaller")
      raise WizardException.new("* It doesn't look like you have the libimobiledevice iOS protocol library installed.",
                                "** 1. Open Terminal.", picture("terminal.png", 700, 99),
                                "** 2. Run: `brew install ideviceinstaller`.",
                                picture("brew-install-ideviceinstaller.png", 500, 91))
    end
    devices = sh("idevice_id -l").split("\n").map(&:strip).reject(&:empty?)
    if devices.empty?
      raise WizardException.new("* I couldn't find any connected devices. Connect your iOS device to your Mac and try again.")
    end
    @device_id = devices.first
    $qvk.log_info("I will be using device with UUID #{@device_id}")
    :success
  end

  def check_for_dev_profile
    check_for_profile("development")
  end

  def check_for_distribution_profile
    check_for_profile("distribution")
  end

  def check_for_profile(kind)
    relative = "profiles/#{kind}.mobileprovision"
    if $qvk.read_file(relative)
      @provisioning_profile_path = "#{base_dir}/#{relative}"
      return :success
    end
    folder = "#{base_dir}/profiles"
    sh("mkdir -p #{q(folder)}")
    sh("open #{q(folder)}")
    sh("echo #{q("Download the mobile provisioning profile and place it here with the name #{kind}.mobileprovision")} > #{q("#{folder}/README.txt")}")
    lines = ["* I didn't find a mobile provision.",
             "** 1. Open the Certificates, IDs & Profiles page of your Apple developer account: #{CERTIFICATES_URL}",
             "** 2. Add an App Identifier.",
             "** 3. Select the App IDs option from the list.",
             picture("identifiers.png", 700, 75),
             "** 4. Add your Device next. You can use idevice_id -l to get the UUID of your device.",
             picture("device-link.png", 365, 69),
             "** 5. Create a Profile. Associate your certs, id, and device.",
             picture("profiles.png", 300, 122),
             "** 6. Download the mobile provision and save it to '#{relative}'.",
             picture("profiles-folder.png", 200, 124)]
    if kind == "development"
      lines += ["* NOTE: If you don't want to create a mobile provision right now, you can deploy to the simulator without one. Run the following command:",
                "#+begin_src ruby",
                "  # run this in the console to deploy to the simulator (no provisioning profile needed)",
                "  $wizards.ios.start env: :sim",
                "#+end_src"]
    end
    raise WizardException.new(*lines)
  end

  def install_simulator_if_needed
    listing = sh("xcrun simctl list devices")
    devices = listing.split("== Devices ==", 2)[1].to_s
    line = devices.split("\n").find { |l| l.include?(DEFAULT_SIMULATOR) }
    return :success if line && !line.include?("unavailable")
    puts "* INFO: Installing #{DEFAULT_SIMULATOR} simulator..."
    output = sh("xcrun simctl create #{q(DEFAULT_SIMULATOR)} #{q(DEFAULT_SIMULATOR_TYPE)}")
    if output.include?("Could not find an")
      raise WizardException.new("* ERROR: Unable to install simulator a default simulator.",
                                "** Please run the following command in your terminal:", "",
                                "     xcodebuild -downloadPlatform iOS", "")
    end
    :success
  end

  # ---- simulators

  # Reads the device list of "xcrun simctl list devices" up to its unavailable section. Devices
  # are kept by id (in listing order) with their name, second name and iOS version; lines that
  # name no device (headers, blank lines, text without " (") and devices of other runtimes are
  # skipped.
  def self.parse_simulator_list(text)
    devices = {}
    version = nil
    listing = text.to_s
    cut = listing.index("-- Unavailable")
    listing = listing[0, cut] if cut
    listing.split("\n").each do |line|
      stripped = line.strip
      if stripped.start_with?("-- iOS")
        version = stripped.sub("-- iOS ", "").sub(" --", "").strip
        next
      end
      if stripped.start_with?("--")
        version = nil
        next
      end
      cleaned = stripped.gsub("(Booted)", "").gsub("(Shutdown)", "").strip
      pieces = cleaned.split(" (")
      next if pieces.length < 2 || version.nil?
      id = pieces.last.delete(")").strip
      next if id.empty? || id.include?("Devices")
      name = pieces.first.strip
      second_name = pieces.length > 2 ? pieces[1].delete(")") : ""
      devices[id] = { id: id, name: name, second_name: second_name, version: version,
                      version_number: version.split(".").map(&:to_i) }
    end
    devices
  end

  def self.version_compare(a, b)
    length = a.length > b.length ? a.length : b.length
    length.times do |i|
      x = a[i] || 0
      y = b[i] || 0
      return x <=> y if x != y
    end
    0
  end

  # The simulator a sim_name: option names (partially, any case), else the first non-SE iPhone of
  # the newest iOS version.
  def self.choose_simulator(devices, sim_name = nil)
    list = devices.values
    if sim_name
      wanted = sim_name.to_s.downcase
      return list.find { |d| d[:name].downcase.include?(wanted) }
    end
    newest = nil
    list.each { |d| newest = d[:version_number] if newest.nil? || version_compare(d[:version_number], newest) > 0 }
    list.find { |d| d[:version_number] == newest && d[:name].include?("iPhone") && !d[:name].include?("SE") }
  end

  def simctl_list_devices
    IOSWizard.parse_simulator_list(sh("xcrun simctl list devices"))
  end

  def pick_simulator
    sim_name = @opts[:sim_name]
    device = IOSWizard.choose_simulator(simctl_list_devices, sim_name)
    return device[:id] if device
    if sim_name
      $qvk.console.__suggest_command__("$wizards.ios.start env: :#{@build_type}, sim_name: #{Wizard.ruby_literal(sim_name)}")
      raise WizardException.new("* Unable to find simulator named '#{sim_name}'.",
                                "** The name must (at least partially) match the name of an existing simulator.",
                                "** Open your iOS simulator and check File > Open Simulator to see the options.")
    end
    raise WizardException.new("* Unable to find an iPhone simulator.",
                              "** Run $wizards.ios.reset_simulators, or add an iPhone in Xcode's Devices and Simulators window.")
  end

  def reset_simulators
    command = "killall #{q('Simulator')} 2>/dev/null"
    $qvk.log_info(command)
    run_command(command)
    sh("xcrun simctl delete unavailable")
    sh("xcrun simctl shutdown all")
    sh("xcrun simctl erase all")
    nil
  end

  # ---- building

  def clear_tmp_directory
    sh(remove_path_command(tmp_directory))
    :success
  end

  def stage_ios_app
    stage_app("velmorandi-ios.app")
  end

  def stage_sim_app
    sh("codesign --remove-signature #{q("#{base_dir}/velmorandi-ios-simulator.app/Runtime")}")
    stage_app("velmorandi-ios-simulator.app")
  end

  # The comma-separated ignore list of the game's metadata; blank items dropped.
  def self.split_list(text)
    text.to_s.split(",").map(&:strip).reject(&:empty?)
  end

  def ignored_directories
    IOSWizard.split_list($qvk.ffi_misc.cvar_get("game_metadata.ignore_directories"))
  end

  def stage_app(bundle)
    $qvk.log_info("Staging.")
    sh("mkdir -p #{q(tmp_directory)}")
    sh("cp -R #{q("#{base_dir}/#{bundle}/")} #{q(app_path)}")
    sh("mv #{q("#{app_path}/Runtime")} #{q("#{app_path}/#{@app_name}")}")
    ignored = ignored_directories
    game = game_dir
    ($qvk.list_files("") || []).each do |entry|
      next if ignored.include?(entry)
      sh("cp -r #{q("#{game}/#{entry}")} #{q("#{app_path}/#{entry}")}")
    end
    :success
  end

  def orientation_setting
    value = $qvk.ffi_misc.cvar_get("game_metadata.orientation_ios").to_s.strip
    value = $qvk.ffi_misc.cvar_get("game_metadata.orientation").to_s.strip if value.empty?
    value
  end

  def self.interface_orientations(setting)
    ORIENTATIONS[setting.to_s.delete(" ")] || ORIENTATIONS["landscape"]
  end

  def info_plist_dict(production)
    version = @app_version.to_s.empty? ? "1.0" : @app_version.to_s
    dict = {
      "BuildMachineOSBuild" => "20D91",
      "CFBundleDevelopmentRegion" => "en",
      "CFBundleDisplayName" => @app_name,
      "CFBundleExecutable" => @app_name,
      "CFBundleIconFiles" => ["AppIcon60x60"],
      "CFBundleIcons" => { "CFBundlePrimaryIcon" => { "CFBundleIconFiles" => ["AppIcon60x60"],
                                                      "CFBundleIconName" => "AppIcon" } },
      "CFBundleIcons~ipad" => { "CFBundlePrimaryIcon" => { "CFBundleIconFiles" => %w[AppIcon60x60 AppIcon76x76 AppIcon83.5x83.5],
                                                           "CFBundleIconName" => "AppIcon" } },
      "CFBundleIdentifier" => @app_id,
      "CFBundleInfoDictionaryVersion" => version,
      "CFBundleName" => @app_name,
      "CFBundlePackageType" => "APPL",
      "CFBundleShortVersionString" => version,
      "CFBundleSignature" => "????",
      "CFBundleSupportedPlatforms" => ["iPhoneOS"],
      "CFBundleVersion" => version,
      "DTCompiler" => "com.apple.compilers.llvm.clang.1_0",
      "DTPlatformBuild" => "18D46",
      "DTPlatformName" => "iphoneos",
      "DTPlatformVersion" => production ? "14.4" : "11.0",
      "DTSDKBuild" => "18D46",
      "DTSDKName" => "iphoneos14.4",
      "DTXcode" => "0124",
      "DTXcodeBuild" => "12D4e",
      "MinimumOSVersion" => "11.0",
      "UIAppFonts" => [],
      "UIBackgroundModes" => [],
      "UIDeviceFamily" => [1, 2],
      "UILaunchStoryboardName" => "SimpleSplash",
      "UIRequiredDeviceCapabilities" => ["arm64"],
      "UIRequiresFullScreen" => true,
      "UIStatusBarStyle" => "UIStatusBarStyleDefault",
      "UISupportedInterfaceOrientations" => IOSWizard.interface_orientations(orientation_setting),
      "CFBundleURLTypes" => [{ "CFBundleURLName" => @app_id, "CFBundleURLSchemes" => [@app_id] }]
    }
    dict["NSAppTransportSecurity"] = { "NSAllowsArbitraryLoads" => true } unless production
    dict
  end

  # XML property list text of a Hash (dict), Array, String, Integer or boolean; text is escaped.
  def self.plist_xml(value)
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" \
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n" \
      "<plist version=\"1.0\">\n#{plist_value(value, 0)}</plist>\n"
  end

  def self.xml_text(text)
    text.to_s.gsub("&", "&amp;").gsub("<", "&lt;").gsub(">", "&gt;")
  end

  def self.plist_value(value, depth)
    pad = "  " * depth
    case value
    when Hash
      return "#{pad}<dict/>\n" if value.empty?
      body = value.map { |k, v| "#{pad}  <key>#{xml_text(k)}</key>\n#{plist_value(v, depth + 1)}" }.join
      "#{pad}<dict>\n#{body}#{pad}</dict>\n"
    when Array
      return "#{pad}<array/>\n" if value.empty?
      "#{pad}<array>\n#{value.map { |v| plist_value(v, depth + 1) }.join}#{pad}</array>\n"
    when true then "#{pad}<true/>\n"
    when false then "#{pad}<false/>\n"
    when Integer then "#{pad}<integer>#{value}</integer>\n"
    else "#{pad}<string>#{xml_text(value)}</string>\n"
    end
  end

  def write_info_plist(production)
    $qvk.log_info("Adding Info.plist.")
    text = IOSWizard.plist_xml(info_plist_dict(production)).strip
    $qvk.write_file_root("tmp/ios/#{@app_name}.app/Info.plist", text)
    $qvk.write_file_root("tmp/ios/Info.txt", text)
    :success
  end

  def development_write_info_plist
    write_info_plist(false)
  end

  def production_write_info_plist
    write_info_plist(true)
  end

  def write_entitlements_plist
    $qvk.log_info("Creating Entitlements.plist")
    dict = { "application-identifier" => "#{@team_id}.#{@app_id}" }
    if production_build?
      dict["beta-reports-active"] = true
    else
      dict["get-task-allow"] = true
    end
    text = IOSWizard.plist_xml(dict).strip
    $qvk.write_file_root("tmp/ios/Entitlements.plist", text)
    $qvk.write_file_root("tmp/ios/Entitlements.txt", text)
    entitlements = "#{tmp_directory}/Entitlements.plist"
    sh("/usr/bin/plutil -convert binary1 #{q(entitlements)}")
    sh("/usr/bin/plutil -convert xml1 #{q(entitlements)}")
    :success
  end

  def compile_icons
    sh("#{ACTOOL} --output-format human-readable-text --notices --warnings --platform iphoneos " \
       "--minimum-deployment-target 10.3 --target-device iphone --target-device ipad --app-icon #{q('AppIcon')} " \
       "--output-partial-info-plist #{q("#{app_path}/AssetCatalog-Info.plist")} --compress-pngs " \
       "--compile #{q(app_path)} #{q("#{app_path}/Assets.xcassets")}")
    :success
  end

  def clear_payload_directory
    sh(remove_path_command("#{@app_name}.ipa"))
    %w[app sounds sprites data fonts metadata].each { |folder| sh(remove_path_command("#{app_path}/#{folder}")) }
    :success
  end

  # A simulator build has no provisioning profile: only the Info.plist is converted then.
  def embed_mobile_provision
    if @provisioning_profile_path
      sh("cp #{q(@provisioning_profile_path)} #{q("#{app_path}/embedded.mobileprovision")}")
    end
    sh("/usr/bin/plutil -convert binary1 #{q("#{app_path}/Info.plist")}")
  end

  def write_server_address
    sh("mkdir -p #{q("#{app_path}/metadata/")}")
    address = sim_build? ? "localhost" : $qvk.ffi_misc.get_local_ip_address.to_s.strip
    sh("echo #{q(address)} > #{q("#{app_path}/metadata/velmorandi_remote_hotload")}")
  end

  def create_dev_payload_directory
    embed_mobile_provision
    clear_payload_directory
    stage_ios_app
    write_server_address if hotload_build?
    sh("mkdir -p #{q("#{app_path}/metadata/")}")
    :success
  end

  def create_test_payload_directory
    create_dev_payload_directory
    sh("touch #{q("#{app_path}/metadata/velmorandi_production_build")}")
    :success
  end

  def create_prod_payload_directory
    sh(remove_path_command("#{game_dir}/app/server_ip_address.txt"))
    embed_mobile_provision
    stage_ios_app
    sh("mkdir -p #{q("#{app_path}/metadata/")}")
    sh("touch #{q("#{app_path}/metadata/velmorandi_production_build")}")
    :success
  end

  def create_sim_payload_directory
    embed_mobile_provision
    clear_payload_directory
    stage_sim_app
    write_server_address
    sh("mkdir -p #{q("#{app_path}/metadata/")}")
    :success
  end

  def create_payload
    payload = "#{tmp_directory}/ipa_root/Payload"
    sh("mkdir -p #{q(payload)}")
    sh("cp -r #{q(app_path)} #{q("#{payload}/")}")
    sh("chmod -R 755 #{q(payload)}")
    :success
  end

  def code_sign_binary
    $qvk.log_info("Signing app with #{@certificate_name}.")
    sh("xattr -cr #{q(payload_app_path)}")
    [payload_app_path, "#{payload_app_path}/#{@app_name}"].each do |target|
      sh("CODESIGN_ALLOCATE=#{q(CODESIGN_ALLOCATE)} /usr/bin/codesign -f -s #{q(@certificate_name)} " \
         "--entitlements #{q("#{tmp_directory}/Entitlements.plist")} #{q(target)}")
    end
    :success
  end

  def create_ipa
    script = ["pushd #{q("#{tmp_directory}/ipa_root/")}", "zip -q -r archive.zip Payload", "popd"].join("\n")
    $qvk.write_file_root("tmp/ios/do_zip.sh", script)
    sh("sh #{q("#{tmp_directory}/do_zip.sh")}")
    sh("cp #{q("#{tmp_directory}/ipa_root/archive.zip")} #{q(ipa_path)}")
    :success
  end

  def deploy_to_device
    sh("ideviceinstaller --uninstall #{q(@app_id)}") if @should_uninstall == true
    sh("ideviceinstaller -i #{q(ipa_path)}")
    $qvk.log_info("Check your device!!")
    :success
  end

  def deploy_to_sim
    id = pick_simulator
    sh("xcrun simctl boot #{q(id)}")
    sh("open -a Simulator")
    sh("xcrun simctl uninstall #{q(id)} #{q(@app_id)}")
    sh("xcrun simctl install #{q(id)} #{q(app_path)}")
    sh("xcrun simctl launch #{q(id)} #{q(@app_id)}")
    puts "Check your simulator!!\nYou can use cmd+left/right arrow to rotate the device."
    :success
  end

  def print_publish_help
    unless sh("ls /Applications/Transporter.app").include?("Contents")
      $qvk.openurl(TRANSPORTER_URL)
      $qvk.console.__suggest_command__("$wizards.ios.start env: :#{@build_type}, version: #{Wizard.ruby_literal(@opts[:version])}")
      raise WizardException.new("* To upload your app, download Transporter from the App Store (#{TRANSPORTER_URL}), " \
                                "then run the command in the console's prompt again.")
    end
    artifacts = "#{tmp_directory}/intermediary_artifacts"
    sh("mkdir #{q(artifacts)}")
    [app_path, "#{tmp_directory}/do_zip.sh", "#{tmp_directory}/Entitlements.plist", "#{tmp_directory}/ipa_root"].each do |path|
      sh("mv #{q(path)} #{q("#{artifacts}/")}")
    end
    sh("open /Applications/Transporter.app")
    sh("open #{q(tmp_directory)}")
    :success
  end
end
