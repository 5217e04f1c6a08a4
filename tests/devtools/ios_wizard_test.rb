# The iOS wizard with the runtime's shell replaced by a recorder: the env message, the step lists,
# the metadata template and the simulator defaults, the simulator list and the choice made from it,
# the files written (Info.plist, entitlements, zip script) and the exact command lines of a
# simulator build.

$clock = 400_000

# The runtime's shell, URL opener and log replaced by recorders ($commands, $outputs, $urls, $logs).
install_recording_shell

def q(value)
  Wizard.shell_quote(value)
end

# Runs a block and answers the WizardException it raised (nil when none).
def wizard_failure
  yield
  nil
rescue WizardException => e
  e
end

SIM_LIST = <<~LIST
  == Devices ==
  -- iOS 15.2 --
      iPhone 13 Pro Max (AAAA-1) (Shutdown)
      iPhone 12 (AAAA-2) (Shutdown)
  -- iOS 16.0 --
      iPhone SE (3rd generation) (BBBB-1) (Shutdown)
      iPad Pro (12.9-inch) (5th generation) (BBBB-2) (Booted)
      iPhone 14 Pro (BBBB-3) (Shutdown)
      iPhone 13 Pro Max (BBBB-4) (Shutdown)
  -- watchOS 9.0 --
      Apple Watch Series 8 (45mm) (CCCC-1) (Shutdown)
  -- Unavailable: com.apple.CoreSimulator.SimRuntime.iOS-17-0 --
      iPhone 15 (DDDD-1) (unavailable, runtime profile not found)
LIST

step(3)
$qvk.console.show

assert('start without an env shows the env message and runs no step') do
  console = $qvk.console
  [nil, { env: :phone }, "dev"].each do |opts|
    $commands.clear
    assert_nil(opts.nil? ? $wizards.ios.start : $wizards.ios.start(opts))
    step(35)
    assert_equal([], $commands, opts.inspect)
    log = console.log
    first = log.rindex("* $wizards.ios.start needs to be provided an ~env:~ option.")
    assert_kind_of(Integer, first, opts.inspect)
    shown = first ? log[first..-1] : []
    assert_equal("=" * console.console_text_width, log[first - 1]) if first
    assert_equal(["** To deploy your app to the iOS Simulator:", "   $wizards.ios.start env: :sim"],
                 shown.each_cons(2).find { |a, _| a == "** To deploy your app to the iOS Simulator:" }, opts.inspect)
    assert_equal(["** For more help type:", "   $wizards.ios.help", "=" * console.console_text_width], shown.last(3))
  end
end

assert('each env has its step list') do
  prerequisites = %i[check_for_xcode check_for_brew check_for_certs]
  metadata = %i[determine_team_identifier determine_app_name determine_app_id]
  build = %i[clear_tmp_directory stage_ios_app development_write_info_plist write_entitlements_plist compile_icons
             clear_payload_directory]
  delivery = %i[create_payload code_sign_binary create_ipa]
  dev = prerequisites + %i[check_for_device check_for_dev_profile] + metadata + [:determine_devcert] + build +
        [:create_dev_payload_directory] + delivery + [:deploy_to_device]
  [[:dev, dev], [:hotload, dev],
   [:test, dev.map { |s| s == :create_dev_payload_directory ? :create_test_payload_directory : s }],
   [:sim, prerequisites + [:install_simulator_if_needed] + metadata + [:determine_devcert, :clear_tmp_directory,
                                                                     :stage_sim_app] + build[2..-1] +
          [:create_sim_payload_directory] + delivery + [:deploy_to_sim]],
   [:prod, prerequisites + %i[check_for_distribution_profile determine_app_version] + metadata +
           [:determine_prodcert, :clear_tmp_directory, :stage_ios_app, :production_write_info_plist] + build[3..-1] +
           [:create_prod_payload_directory] + delivery + [:print_publish_help]],
   [:other, []]].each do |env, steps|
    wizard = IOSWizard.new
    wizard.instance_variable_set(:@build_type, env)
    assert_equal(steps, wizard.get_steps_to_execute, env.to_s)
  end
end

assert('the simulator list: devices by id with names and versions, unavailable and other runtimes left out') do
  devices = IOSWizard.parse_simulator_list(SIM_LIST)
  assert_equal(%w[AAAA-1 AAAA-2 BBBB-1 BBBB-2 BBBB-3 BBBB-4], devices.keys)
  assert_equal({ id: "BBBB-2", name: "iPad Pro", second_name: "12.9-inch", version: "16.0", version_number: [16, 0] },
               devices["BBBB-2"])
  assert_equal(["iPhone SE", "3rd generation"], [devices["BBBB-1"][:name], devices["BBBB-1"][:second_name]])
  assert_equal("", devices["AAAA-2"][:second_name])
end

assert('the simulator choice: newest non-SE iPhone, or the first partial name match in any case') do
  devices = IOSWizard.parse_simulator_list(SIM_LIST)
  [[nil, "BBBB-3"], ["ipad", "BBBB-2"], ["PRO MAX", "AAAA-1"], ["pixel", nil]].each do |name, id|
    chosen = IOSWizard.choose_simulator(devices, name)
    assert_equal(id, chosen && chosen[:id], name.inspect)
  end
  # 16.10 is newer than 16.9; an SE alone on the newest version leaves no choice.
  newer = IOSWizard.parse_simulator_list("-- iOS 16.9 --\n iPhone 14 (X1)\n-- iOS 16.10 --\n iPhone 15 (X2)\n")
  assert_equal("X2", IOSWizard.choose_simulator(newer)[:id])
  only_se = IOSWizard.parse_simulator_list("-- iOS 15.0 --\n iPhone 12 (X1)\n-- iOS 16.0 --\n iPhone SE (X2)\n")
  assert_nil(IOSWizard.choose_simulator(only_se))
end

assert('malformed simulator lists give no device and raise nothing') do
  [nil, "", "garbage", "iPhone 14 (NOHEADER-1)", "-- iOS --\n ()\n (\n", "-- iOS 16.0 --\n\n   \nno parenthesis\n",
   "-- iOS 16.0 --\n == Devices == (Devices)\n", "-- Unavailable --\n iPhone 14 (X1)\n", "(((((", "-- iOS 1.a.-- --\n"].each do |text|
    assert_equal({}, IOSWizard.parse_simulator_list(text), text.inspect)
  end
  # A version that is not numeric still parses (its parts count as 0).
  odd = IOSWizard.parse_simulator_list("-- iOS beta --\n iPhone 14 (X1)\n")
  assert_equal([0], odd["X1"][:version_number])
end

assert('an unknown simulator name puts the command back into the prompt and explains') do
  wizard = IOSWizard.new
  wizard.instance_variable_set(:@opts, { env: :sim, sim_name: "Pixel \"7\"" })
  wizard.instance_variable_set(:@build_type, :sim)
  $outputs["xcrun simctl list devices"] = SIM_LIST
  step
  failure = wizard_failure { wizard.pick_simulator }
  assert_equal(["* Unable to find simulator named 'Pixel \"7\"'.",
                "** The name must (at least partially) match the name of an existing simulator.",
                "** Open your iOS simulator and check File > Open Simulator to see the options."],
               failure && failure.console_primitives)
  assert_equal('$wizards.ios.start env: :sim, sim_name: "Pixel \"7\""', $qvk.console.current_input_str)
end

assert('the ignore list drops blank items') do
  [[nil, []], ["", []], ["logs, ,tmp", %w[logs tmp]], [" a ,b,,", %w[a b]]].each do |text, list|
    assert_equal(list, IOSWizard.split_list(text), text.inspect)
  end
end

assert('orientations from the metadata setting') do
  [["portrait,landscape", %w[Portrait LandscapeRight LandscapeLeft]],
   ["landscape, portrait", %w[LandscapeRight LandscapeLeft Portrait]],
   ["portrait", %w[Portrait]], ["landscape", %w[LandscapeRight LandscapeLeft]]].each do |setting, names|
    assert_equal(names.map { |n| "UIInterfaceOrientation#{n}" }, IOSWizard.interface_orientations(setting), setting)
  end
end

assert('a device build with unfilled metadata stops with the fill-out message') do
  wizard = IOSWizard.new
  wizard.instance_variable_set(:@build_type, :dev)
  %i[determine_team_identifier determine_app_name determine_app_id determine_devcert determine_prodcert].each do |s|
    failure = wizard_failure { wizard.send(s) }
    assert_equal("* mygame/metadata/ios_metadata.txt needs to be filled out.", failure && failure.console_primitives[0],
                 s.to_s)
  end
end

# ---- a whole simulator build, from the console command to the last command line

base = $qvk.get_base_dir.chomp("/")
game = $qvk.get_game_dir
tmp = "#{base}/tmp/ios"
app = "#{tmp}/Game.app"
payload = "#{tmp}/ipa_root/Payload"

def $qvk.list_files(path)
  path == "" ? %w[app logs metadata sprites] : []
end
# The ignore list comes from the game's metadata, locked after start-up: this build ignores logs.
def ($wizards.ios).ignored_directories
  IOSWizard.split_list("logs, ,tmp")
end
$outputs.clear
$outputs["xcrun simctl list devices"] = SIM_LIST
$outputs["which 'xcodebuild'"] = "/usr/bin/xcodebuild"
$outputs["which 'brew'"] = "/opt/homebrew/bin/brew"
$commands.clear
$logs.clear
$wizards.ios.start(env: :sim)
step(25)
$commands_before_due = $commands.dup
step(10)

assert('the metadata template is written when the iOS metadata file is missing') do
  text = $qvk.read_file("metadata/ios_metadata.txt")
  assert_equal(IOSWizard::IOS_METADATA_TEMPLATE, text)
  lines = text.split("\n")
  assert_equal(%w[teamid= appid= appname= devcert= prodcert=], lines.reject { |l| l.start_with?("#") })
  assert_true(lines.include?("# appname is the name you want to show up underneath the app icon on the device. Keep it under 10 characters."))
  assert_equal({ teamid: "", appid: "", appname: "", devcert: "", prodcert: "" }, Wizard.parse_metadata(text))
end

assert('a simulator build with empty metadata uses the defaults, each with one warning') do
  assert_equal([], $commands_before_due)
  warnings = $logs.select { |level, _| level == 3 }.map { |_, m| m }
  expected = [%w[teamid UNKNOWN], %w[appname Game], %w[appid com.unknown.game], %w[devcert Unknown]].map do |key, value|
    "* WARNING: =mygame/metadata/ios_metadata.txt= does not specify =#{key}=\n" \
      "  Since this is a simulator build, the default =#{key}= of =#{value}= will be used."
  end
  assert_equal(expected, warnings)
  infos = $logs.map { |_, m| m }
  ["Team Identifer is: UNKNOWN", "App name is: Game.", "App Identifier is set to: com.unknown.game",
   "Dev Certificate is set to: Unknown", "Running step ~:deploy_to_sim~ complete."].each do |line|
    assert_true(infos.include?(line), line)
  end
  assert_equal([], $logs.select { |level, _| level == 4 }.map { |_, m| m })
end

assert('a simulator build runs exactly these command lines') do
  stage = ["codesign --remove-signature #{q("#{base}/velmorandi-ios-simulator.app/Runtime")}",
           "mkdir -p #{q(tmp)}",
           "cp -R #{q("#{base}/velmorandi-ios-simulator.app/")} #{q(app)}",
           "mv #{q("#{app}/Runtime")} #{q("#{app}/Game")}",
           "cp -r #{q("#{game}/app")} #{q("#{app}/app")}",
           "cp -r #{q("#{game}/metadata")} #{q("#{app}/metadata")}",
           "cp -r #{q("#{game}/sprites")} #{q("#{app}/sprites")}"]
  clear = ["rm -rf 'Game.ipa'"] + %w[app sounds sprites data fonts metadata].map { |d| "rm -rf #{q("#{app}/#{d}")}" }
  sign = "CODESIGN_ALLOCATE='/Applications/Xcode.app/Contents/Developer/Toolchains/XcodeDefault.xctoolchain/usr/bin/" \
         "codesign_allocate' /usr/bin/codesign -f -s 'Unknown' --entitlements #{q("#{tmp}/Entitlements.plist")} "
  expected = ["xcrun simctl list devices", "which 'xcodebuild'", "which 'brew'", "xcrun simctl list devices",
              "rm -rf #{q(tmp)}"] + stage +
             ["/usr/bin/plutil -convert binary1 #{q("#{tmp}/Entitlements.plist")}",
              "/usr/bin/plutil -convert xml1 #{q("#{tmp}/Entitlements.plist")}",
              "/Applications/Xcode.app/Contents/Developer/usr/bin/actool --output-format human-readable-text --notices " \
              "--warnings --platform iphoneos --minimum-deployment-target 10.3 --target-device iphone --target-device ipad " \
              "--app-icon 'AppIcon' --output-partial-info-plist #{q("#{app}/AssetCatalog-Info.plist")} --compress-pngs " \
              "--compile #{q(app)} #{q("#{app}/Assets.xcassets")}"] + clear +
             ["/usr/bin/plutil -convert binary1 #{q("#{app}/Info.plist")}"] + clear + stage +
             ["mkdir -p #{q("#{app}/metadata/")}",
              "echo 'localhost' > #{q("#{app}/metadata/velmorandi_remote_hotload")}",
              "mkdir -p #{q("#{app}/metadata/")}",
              "mkdir -p #{q(payload)}", "cp -r #{q(app)} #{q("#{payload}/")}", "chmod -R 755 #{q(payload)}",
              "xattr -cr #{q("#{payload}/Game.app")}", "#{sign}#{q("#{payload}/Game.app")}",
              "#{sign}#{q("#{payload}/Game.app/Game")}",
              "sh #{q("#{tmp}/do_zip.sh")}", "cp #{q("#{tmp}/ipa_root/archive.zip")} #{q("#{tmp}/Game.ipa")}",
              "xcrun simctl list devices", "xcrun simctl boot 'BBBB-3'", "open -a Simulator",
              "xcrun simctl uninstall 'BBBB-3' 'com.unknown.game'", "xcrun simctl install 'BBBB-3' #{q(app)}",
              "xcrun simctl launch 'BBBB-3' 'com.unknown.game'"]
  actual = $commands.map { |c| c.end_with?(" 2>&1") ? c[0..-6] : "(no 2>&1) #{c}" }
  assert_equal(expected.length, actual.length)
  expected.each_with_index { |line, i| assert_equal(line, actual[i], "command #{i}") }
end

# Reads a property list file with Python's plistlib (a second, independent reader) as JSON.
def read_plist(path)
  json = `python3 -c 'import json, plistlib, sys; print(json.dumps(plistlib.load(open(sys.argv[1], "rb"))))' #{q(path)}`
  json.strip.empty? ? nil : $qvk.parse_json(json)
end

assert('the entitlements, the zip script and the Info.plist are written') do
  entitlements = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" \
                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n" \
                 "<plist version=\"1.0\">\n<dict>\n  <key>application-identifier</key>\n" \
                 "  <string>UNKNOWN.com.unknown.game</string>\n  <key>get-task-allow</key>\n  <true/>\n</dict>\n</plist>"
  assert_equal(entitlements, $qvk.read_file("tmp/ios/Entitlements.plist"))
  assert_equal(entitlements, $qvk.read_file("tmp/ios/Entitlements.txt"))
  assert_equal("pushd #{q("#{tmp}/ipa_root/")}\nzip -q -r archive.zip Payload\npopd", $qvk.read_file("tmp/ios/do_zip.sh"))
  assert_equal($qvk.read_file("tmp/ios/Info.txt"), $qvk.read_file("tmp/ios/Game.app/Info.plist"))
  plist = read_plist("#{tmp}/Game.app/Info.plist")
  assert_equal(%w[Game Game Game com.unknown.game 1.0 1.0 1.0],
               plist && %w[CFBundleDisplayName CFBundleExecutable CFBundleName CFBundleIdentifier
                           CFBundleInfoDictionaryVersion CFBundleShortVersionString CFBundleVersion].map { |k| plist[k] })
  assert_equal([1, 2], plist["UIDeviceFamily"])
  assert_equal(true, plist["UIRequiresFullScreen"])
  assert_equal([], plist["UIAppFonts"])
  assert_equal({ "NSAllowsArbitraryLoads" => true }, plist["NSAppTransportSecurity"])
  assert_equal("11.0", plist["DTPlatformVersion"])
  assert_equal(%w[AppIcon60x60 AppIcon76x76 AppIcon83.5x83.5],
               plist["CFBundleIcons~ipad"]["CFBundlePrimaryIcon"]["CFBundleIconFiles"])
  assert_equal([{ "CFBundleURLName" => "com.unknown.game", "CFBundleURLSchemes" => ["com.unknown.game"] }],
               plist["CFBundleURLTypes"])
  assert_equal(IOSWizard.interface_orientations($qvk.ffi_misc.cvar_get("game_metadata.orientation").to_s),
               plist["UISupportedInterfaceOrientations"])
end

assert('a production Info.plist keeps names with markup characters intact and drops the transport exception') do
  $qvk.write_file("metadata/ios_metadata.txt",
                  "teamid=T123\nappid=com.me.game\nappname=A&B <x>\ndevcert=Dev\nprodcert=Apple Distribution: Me\nversion=3.1\n")
  wizard = IOSWizard.new
  wizard.instance_variable_set(:@build_type, :prod)
  %i[determine_app_version determine_team_identifier determine_app_name determine_app_id determine_prodcert
     production_write_info_plist write_entitlements_plist].each { |s| assert_equal(:success, wizard.send(s), s.to_s) }
  plist = read_plist("#{tmp}/Info.txt")
  assert_equal(["A&B <x>", "com.me.game", "3.1", "14.4", nil],
               plist && [plist["CFBundleName"], plist["CFBundleIdentifier"], plist["CFBundleVersion"],
                         plist["DTPlatformVersion"], plist["NSAppTransportSecurity"]])
  assert_equal({ "application-identifier" => "T123.com.me.game", "beta-reports-active" => true },
               read_plist("#{tmp}/Entitlements.txt"))
  assert_equal("Apple Distribution: Me", wizard.certificate_name)
end

assert('an app name that would leave the bundle folder is refused') do
  $qvk.write_file("metadata/ios_metadata.txt", "teamid=T\nappid=a.b\nappname=../../x\ndevcert=D\nprodcert=P\n")
  wizard = IOSWizard.new
  wizard.instance_variable_set(:@build_type, :sim)
  failure = wizard_failure { wizard.determine_app_name }
  assert_kind_of(WizardException, failure)
  assert_nil(wizard.app_name)
end

assert('a missing development profile: the profiles folder is prepared and the steps explained') do
  $commands.clear
  $outputs.clear
  wizard = IOSWizard.new
  wizard.instance_variable_set(:@build_type, :dev)
  failure = wizard_failure { wizard.check_for_dev_profile }
  folder = "#{base}/profiles"
  assert_equal(["mkdir -p #{q(folder)} 2>&1", "open #{q(folder)} 2>&1",
                "echo 'Download the mobile provisioning profile and place it here with the name " \
                "development.mobileprovision' > #{q("#{folder}/README.txt")} 2>&1"], $commands)
  lines = failure ? failure.console_primitives : []
  assert_equal("* I didn't find a mobile provision.", lines[0])
  assert_true(lines.include?("** 6. Download the mobile provision and save it to 'profiles/development.mobileprovision'."))
  assert_true(lines.include?("  $wizards.ios.start env: :sim"))
  assert_equal({ w: 700, h: 75 }, lines.find { |l| l.is_a?(Hash) }.select { |k, _| k == :w || k == :h })
end

assert('the connected device is the first listed id; none stops the wizard') do
  wizard = IOSWizard.new
  $outputs["which '"] = "/usr/local/bin/tool"
  $outputs["idevice_id -l"] = "\n  UDID-1  \nUDID-2\n"
  assert_equal(:success, wizard.check_for_device)
  assert_equal("UDID-1", wizard.device_id)
  $outputs["idevice_id -l"] = " \n"
  failure = wizard_failure { wizard.check_for_device }
  assert_equal(["* I couldn't find any connected devices. Connect your iOS device to your Mac and try again."],
               failure && failure.console_primitives)
end

assert('resetting the simulators') do
  $commands.clear
  $wizards.ios.reset_simulators
  assert_equal(["killall 'Simulator' 2>/dev/null", "xcrun simctl delete unavailable 2>&1",
                "xcrun simctl shutdown all 2>&1", "xcrun simctl erase all 2>&1"], $commands)
end

assert('help lists the commands for devices, the simulator and distribution') do
  $qvk.write_file_root("logs/puts.log", "")
  $wizards.ios.help
  help = $qvk.read_file("logs/puts.log").to_s
  assert_true(help.start_with?("* INFO: Help for IOSWizard\n"))
  ["** Device", "  $wizards.ios.start env: :hotload", "    Supported in both ~:dev~ and ~:hotload~",
   "** Simulator", "  $wizards.ios.start env: :sim, sim_name: \"iPad Pro\"", "  $wizards.ios.reset_simulators",
   "** Distribution", "  $wizards.ios.start env: :prod"].each do |line|
    assert_true(help.split("\n").include?(line), line)
  end
end
