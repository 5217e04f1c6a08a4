# Loaded the way a game's own file is (inside a real tick): $qvk.purge_user_global_variables sets the
# game's own globals to nil and leaves every global of the framework alone, so the framework keeps
# working after it.

$purge_test_score = 10
$purge_test_player = { x: 1 }

FRAMEWORK_GLOBALS = %i[$qvk $cvars $layout $recording $console $tests $wizards $api $state $grid $fn $top_level
                       $replay].freeze

assert('a purge sets the game globals to nil and no framework global') do
  before = FRAMEWORK_GLOBALS.map { |name| [name, eval(name.to_s)] }
  test_file = $script_test_file
  printed = []
  $qvk.define_singleton_method(:puts) { |*lines| printed.concat(lines.map(&:to_s)) }
  begin
    $qvk.purge_user_global_variables
  ensure
    $qvk.singleton_class.send(:remove_method, :puts)
    $script_test_file = test_file
  end
  assert_nil($purge_test_score)
  assert_nil($purge_test_player)
  assert_true(printed.include?("setting $purge_test_score to nil"), printed.inspect)
  before.each do |name, value|
    assert_false(value.nil?, "#{name} is set before the purge")
    assert_true(eval(name.to_s).equal?(value), "#{name} is left alone")
    assert_false(printed.include?("setting #{name} to nil"), printed.inspect)
  end
  rect = Layout.rect(row: 0, col: 0, w: 2, h: 1)
  assert_true(rect.w > 0 && rect.h > 0, rect.inspect)
  assert_false(Cvars["log.level"].nil?)
end
