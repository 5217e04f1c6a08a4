# FFI::Misc inside the booted engine: measurement against the real font and texture tables, the
# clipboard, locale, UUIDs, environment, the platform's constant answers, XML and JSON into script
# values, and the runtime methods and outputs that measure text through them.

def misc
  @misc ||= FFI::Misc.new
end

def uuid_hex?(text)
  text.each_char.all? { |c| "0123456789abcdef".include?(c) }
end

assert('calcstringbox measures with the font table: empty text, size steps, fonts') do
  empty_w, empty_h = misc.calcstringbox("", 0.0, "font.ttf")
  assert_equal(0.0, empty_w)
  assert_true(empty_h > 0)
  w0, h0 = misc.calcstringbox("Hello", 0.0, "font.ttf")
  w5, h5 = misc.calcstringbox("Hello", 5, "font.ttf")   # an Integer size is taken as a Float
  assert_kind_of(Float, w0)
  assert_true(w0 > 0 && w5 > w0 && h5 > h0, [w0, w5, h0, h5].inspect)
  # Pixel size 2 * enum + 22 scales both sides linearly (to within the hundredths rounding).
  w_double, = misc.calcstringbox("Hello", 11.0, "font.ttf")
  assert_true((w_double - 2 * w0).abs < 0.2, [w_double, w0].inspect)
  assert_equal(misc.calcstringbox("Hello", 0.0), misc.calcstringbox("Hello", 0.0, nil))
  assert_equal([w0, h0], misc.calcstringbox("Hello", 0.0, "fonts/missing.ttf"))   # falls back to the default font
  assert_raise(TypeError) { misc.calcstringbox(nil, 0.0) }
end

assert('runtime calcstringbox: defaults, keywords and size_px measured at that very size') do
  assert_equal(misc.calcstringbox("abc", 0.0, "font.ttf"), $qvk.calcstringbox("abc"))
  assert_equal(misc.calcstringbox("", 0.0, "font.ttf"), $qvk.calcstringbox(nil))
  assert_equal(misc.calcstringbox("abc", 4.0, "font.ttf"), $qvk.calcstringbox("abc", 1, size_enum: 4))
  # size_px, as labels draw it: that pixel size between enum steps, and up to the largest glyph
  # size; 0 or less leaves the size enum in force.
  [[22, 0.0], [37, 7.5], [4096, 2037.0]].each do |px, enum|
    assert_equal(misc.calcstringbox("abc", enum, "font.ttf"), $qvk.calcstringbox("abc", size_px: px), px)
  end
  between = $qvk.calcstringbox("abc", size_px: 22.5)
  assert_equal(misc.calcstringbox("abc", 0.0, "font.ttf", 22.5), between)
  assert_true(between[1] > $qvk.calcstringbox("abc", size_px: 22)[1], between.inspect)
  assert_equal($qvk.calcstringbox("abc", 3), $qvk.calcstringbox("abc", 3, size_px: 0))
  assert_equal([0.0, 0.0], $qvk.calcstringbox("abc", size_px: 4097))   # past the largest a label draws
  assert_raise(TypeError) { $qvk.calcstringbox("abc", size_px: "12") }
  w, h = $qvk.calcstringbox("abc", 3)
  assert_equal({ w: w, h: h }, $qvk.calcstringbox_h("abc", 3))
  assert_equal($qvk.calcstringbox("abc", 3), QVK.calcstringbox("abc", size_enum: 3))
end

assert('calcspritebox: a file that is not an image is 256x256, a missing one too') do
  $qvk.ffi_file.write("sprites/not-an-image.png", "plain text")
  assert_equal([256, 256], misc.calcspritebox("sprites/not-an-image.png"))
  assert_equal([256, 256], misc.calcspritebox("sprites/never-there.png"))
  assert_equal([256, 256], misc.calcspritebox(:"sprites/never-there.png"))   # a Symbol names the same path
  assert_raise(TypeError) { misc.calcspritebox(5) }
end

assert('calcspritebox: an image whose header claims 0x0 is 256x256 in every format, as drawn') do
  le = ->(n, size) { (0...size).map { |i| ((n >> (8 * i)) & 255).chr }.join }
  be = ->(n, size) { le[n, size].reverse }
  {
    "png" => "\x89PNG\r\n\x1a\n" + be[13, 4] + "IHDR" + be[0, 4] + be[0, 4] + "\x08\x06\x00\x00\x00" + be[0, 4],
    "bmp" => "BM" + le[54, 4] + le[0, 4] + le[54, 4] + le[40, 4] + le[0, 4] + le[0, 4] + le[1, 2] + le[24, 2] + le[0, 24],
    "gif" => "GIF89a" + le[0, 2] + le[0, 2] + le[0, 3],
    "ppm" => "P6\n0 0\n255\n",
    "psd" => "8BPS" + be[1, 2] + le[0, 6] + be[3, 2] + be[0, 4] + be[0, 4] + be[8, 2] + be[3, 2]
  }.each do |format, header|
    path = "sprites/empty-claim.#{format}"
    $qvk.ffi_file.write(path, header)
    assert_equal([256, 256], misc.calcspritebox(path), format)
  end
end

assert('watch, debug << text and unsized a11y labels measure their text') do
  outputs = $qvk.args.outputs
  outputs.debug.clear
  outputs.debug << "watched text"
  outputs.watch("second")
  labels = outputs.debug.select { |p| p[:text] }
  assert_equal(["watched text", "second"], labels.map { |p| p[:text] })
  w, h = $qvk.calcstringbox("watched text", -3)
  background = outputs.debug.find { |p| p[:path] == :solid }
  assert_equal(w + 4, background[:w])
  assert_equal(h + 4, background[:h])
  outputs.debug.clear
  entry = outputs.__a11y_process__(:title, { a11y_trait: "label", a11y_text: "short\nthe longest line", x: 10, y: 20 })
  lw, lh = QVK.calcstringbox("the longest line")
  assert_equal([lw, lh], [entry[:w], entry[:h]])
end

assert('clipboard round trip') do
  assert_true(misc.setclipboard("copied \u00e9"))
  assert_equal("copied \u00e9", misc.getclipboard)
end

assert('get_locale answers the language of the first preferred locale') do
  saved = misc.getenv("LANG")
  saved_language = misc.getenv("LANGUAGE")
  misc.setenv("LANGUAGE", "", true)
  misc.setenv("LANG", "pt_BR.UTF-8", true)
  assert_equal("pt", misc.get_locale)
  misc.setenv("LANG", saved || "C", true)
  misc.setenv("LANGUAGE", saved_language || "", true)
end

assert('create_uuid: 36 characters, version 4, variant 10, new every call') do
  seen = {}
  50.times do
    uuid = misc.create_uuid
    groups = uuid.split("-")
    assert_equal([8, 4, 4, 4, 12], groups.map(&:length), uuid)
    assert_true(groups.all? { |g| uuid_hex?(g) }, uuid)
    assert_equal("4", groups[2][0], uuid)
    assert_true("89ab".include?(groups[3][0]), uuid)
    seen[uuid] = true
  end
  assert_equal(50, seen.size)
  assert_true($qvk.create_uuid.length == 36)
end

assert('setenv overwrites only when the third argument is true') do
  name = "VELMOR_TEST_ENV_#{rand(1_000_000)}"
  assert_nil(misc.getenv(name))
  assert_nil(misc.setenv(name, "first", false))
  assert_equal("first", misc.getenv(name))
  misc.setenv(name, "second", 1)
  assert_equal("first", misc.getenv(name))
  misc.setenv(name, "third", true)
  assert_equal("third", misc.getenv(name))
  assert_raise(TypeError) { misc.getenv(nil) }
end

assert('get_local_ip_address: a dotted IPv4 address that is not loopback, or empty') do
  address = misc.get_local_ip_address
  assert_kind_of(String, address)
  unless address.empty?
    parts = address.split(".")
    assert_equal(4, parts.length, address)
    assert_true(parts.all? { |p| p.to_i.to_s == p && p.to_i.between?(0, 255) }, address)
    assert_not_equal("127", parts[0])
  end
end

assert('answers that are constant on this platform, and their argument checks') do
  [[:get_thermal_state, [], nil], [:device_size, [], []], [:touch_enabled?, [], false],
   [:android_get_sharedPreferences, [1], nil], [:ios_get_standardUserDefaults, [1], {}],
   [:request_quit_fatal, ["message"], nil], [:say, ["hello"], nil]].each do |name, args, expected|
    assert_equal(expected, misc.send(name, *args), name.to_s)
  end
  assert_raise(ArgumentError) { misc.get_thermal_state(1) }
  assert_raise(ArgumentError) { misc.create_uuid(1) }
end

assert('log and cvars through FFI::Misc') do
  assert_nil(misc.log(nil, 2, "written by the next simulation step"))
  assert_true(misc.cvar_register("test.misc_flag", "a flag", "bool", "true"))
  assert_equal(true, misc.cvar_get("test.misc_flag"))
  assert_true(misc.cvar_set("test.misc_flag", "false"))
  assert_equal(false, misc.cvar_get("test.misc_flag"))
  assert_false(misc.cvar_islocked("test.misc_flag"))
  assert_false(misc.cvar_islocked("test.never_registered"))
  assert_true(misc.cvar_register("test.misc_text", "a text", "string", "value"))
  assert_equal("value", misc.cvar_get("test.misc_text"))
end

XML_SAMPLE = '<a x="1"><b>hi</b> there</a>'

assert('parse_xml builds the node tree; strip drops blank runs and trims text') do
  root = misc.parse_xml(XML_SAMPLE, true)
  a = { type: :element, name: "a",
        children: [{ type: :element, name: "b", children: [{ type: :content, data: "hi" }] },
                   { type: :content, data: "there" }],
        attributes: { "x" => "1" } }
  assert_equal({ type: :element, name: nil, children: [a] }, root)
  assert_equal([:type, :name, :children, :attributes], root[:children][0].keys)
  kept = misc.parse_xml(XML_SAMPLE, false)[:children][0][:children][1]
  assert_equal({ type: :content, data: " there" }, kept)
  blank = "<r>\n  <s/>\n</r>"
  assert_equal(1, misc.parse_xml(blank, true)[:children][0][:children].length)
  assert_equal(3, misc.parse_xml(blank, false)[:children][0][:children].length)
  doc = misc.parse_xml("<?xml version=\"1.0\"?><r><?go now?>&lt;&#233;</r>", true)
  assert_equal({ type: :element, name: "r", children: [{ type: :pi, name: "go", data: "now" },
                                                       { type: :content, data: "<\u00e9" }] },
               doc[:children][0])
  assert_equal({ type: :element, name: "r", children: [] },
               $qvk.parse_xml('<?xml version="1.0"?><r/>')[:children][0])
  # Empty attribute values and instructions without content leave nothing in the tree.
  [
    ['<r x=""/>', { type: :element, name: nil, children: [{ type: :element, name: "r", children: [] }] }],
    ['<r x="" y="2"><?empty?></r>',
     { type: :element, name: nil,
       children: [{ type: :element, name: "r", children: [], attributes: { "y" => "2" } }] }],
    ['<?empty?><?lead in?><r/>',
     { type: :element, name: nil,
       children: [{ type: :pi, name: "lead", data: "in" }, { type: :element, name: "r", children: [] }] }],
  ].each { |text, tree| assert_equal(tree, misc.parse_xml(text, true), text) }
end

assert('parse_xml answers nil for malformed text and refuses non-Strings') do
  ['<a>', '<a></b>', '', '<a>&undeclared;</a>',
   '<!DOCTYPE a [<!ENTITY e SYSTEM "file:///etc/hostname">]><a>&e;</a>'].each do |text|
    assert_nil(misc.parse_xml(text, true), text)
  end
  assert_raise(TypeError) { misc.parse_xml(nil, true) }
  assert_raise(TypeError) { misc.parse_json(42) }
end

assert('a raise inside the tree builder reaches the caller and the next parse is clean') do
  String.class_eval do
    alias_method :__saved_strip_bang__, :strip!
    def strip!
      raise "strip failed" if self == "boom"
      __saved_strip_bang__
    end
  end
  begin
    e = assert_raise(RuntimeError) { misc.parse_xml("<a>boom</a>", true) }
    assert_equal("strip failed", e.message) if e
  ensure
    String.class_eval do
      alias_method :strip!, :__saved_strip_bang__
      remove_method :__saved_strip_bang__
    end
  end
  assert_equal("ok", misc.parse_xml("<a> ok </a>", true)[:children][0][:children][0][:data])
end

assert('parse_json converts every kind of value') do
  value = misc.parse_json('{"a": [1, 2.5, 1.0, null, true], "s": "t\u00e9", "o": {"k": false}, "a2": 2e3}')
  assert_equal({ "a" => [1, 2.5, 1, nil, true], "s" => "t\u00e9", "o" => { "k" => false }, "a2" => 2000 }, value)
  assert_kind_of(Integer, value["a"][2])
  assert_equal(%w[a s o a2], value.keys)
  assert_equal({ "k" => 2 }, misc.parse_json('{"k": 1, "k": 2}'))
  big = misc.parse_json("[9007199254740993, 1e19, 9007199254740991]")
  assert_kind_of(Float, big[0])
  assert_kind_of(Float, big[1])
  assert_equal(9007199254740991, big[2])
  assert_equal([1, 2], $qvk.parse_json("[1, 2] and then text"))
  ['{"a": 1', '', 'nul', '[1,]'].each { |text| assert_nil(misc.parse_json(text), text) }
end

assert('parse_json keeps a NUL in a String and whatever follows it') do
  assert_equal(["a\0b"], $qvk.parse_json('["a\u0000b"]'))
  assert_equal({ "a\0" => 1, "a" => 2 }, $qvk.parse_json('{"a\u0000":1, "a":2}'))
  assert_equal({ "k\0" => ["\0\0t\u00e9"] }, $qvk.parse_json('{"k\u0000": ["\u0000\u0000t\u00e9"]} "after\u0000"'))
  $qvk.ffi_file.write("data/nul.json", '{"s\u0000": "x\u0000y"}')
  assert_equal({ "s\0" => "x\0y" }, $qvk.parse_json_file("data/nul.json"))
end

assert('the file variants read through the virtual file system') do
  $qvk.ffi_file.write("data/sample.json", '{"n": [1, 2, 3]}')
  $qvk.ffi_file.write("data/sample.xml", XML_SAMPLE)
  assert_equal({ "n" => [1, 2, 3] }, $qvk.parse_json_file("data/sample.json"))
  assert_equal(misc.parse_xml(XML_SAMPLE, true), $qvk.parse_xml_file("data/sample.xml"))
  assert_equal(misc.parse_xml(XML_SAMPLE, false), misc.parse_xml_file("data/sample.xml", false))
  assert_nil(misc.parse_json_file("data/missing.json"))
  assert_nil(misc.parse_xml_file("data/missing.xml", true))
end
