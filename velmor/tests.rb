# The game's test runner ($tests): finds the top-level test_ (or focus_test_) methods, runs each
# with a fresh args and an assert object, and logs a summary.
module QVK
  class Tests
    attr_accessor :failed, :passed, :inconclusive

    def initialize
      clear_summary
      @is_running = false
    end

    def running?
      @is_running
    end

    def clear_summary
      @failed = []
      @passed = []
      @inconclusive = []
    end

    def test_methods_focused
      $top_level.methods.map(&:to_s).select { |m| m.start_with?("focus_test_") }.sort.map(&:to_sym)
    end

    def test_methods
      $top_level.methods.map(&:to_s).select { |m| m.start_with?("test_") }.sort.map(&:to_sym)
    end

    def log_test(text)
      $qvk.log_info(text)
    end

    def start
      log_test("* TEST: $tests.start has been invoked.")
      @is_running = true
      # The tests draw from the game's Random::DEFAULT (a test's srand and rand work as in the
      # game), and the game finds it where it was: tests that run inside a running game, as they do
      # each time a test file is saved, leave its random numbers alone.
      game_random = Random::DEFAULT.dup
      focused = test_methods_focused
      to_run = focused.empty? ? test_methods : focused
      if to_run.empty?
        log_test("No tests were found. To create a test. Define a method\n" \
                 "that begins with test_. For example:\n" \
                 "#+begin_src\n" \
                 "def test_game_over args, assert\n" \
                 "\n" \
                 "end\n" \
                 "#+end_src\n")
        return
      end
      to_run.each { |m| run_test(m) }
      print_summary
    ensure
      Random::DEFAULT.__send__(:initialize_copy, game_random) if game_random
      @is_running = false
    end

    def run_test(m)
      $serialize_state_serialization_too_large = false
      QVK::Entity.__reset_id__! if QVK::Entity.respond_to?(:__reset_id__!)
      args = Args.new($qvk, nil)
      assert = Assert.new
      log_test("** Running: #{m}")
      unless takes_args_and_assert?(m)
        log_test("TEST METHOD INVALID:\n" \
                 "I found a test method called :#{m}. But it needs to have\n" \
                 "the following method signature:\n" \
                 "#+begin_src\n" \
                 "def #{m} args, assert\n" \
                 "\n" \
                 "end\n" \
                 "#+end_src\n" \
                 "Please update the method signature to match the code above. If you\n" \
                 "did not intend this to be a test method. Rename the method so it does\n" \
                 "not start with \"test_\".\n")
        return
      end
      begin
        $top_level.send(m, args, assert)
        if assert.assertion_performed
          @passed << { m: m }
          log_test("Passed.")
        else
          @inconclusive << { m: m }
          log_test("Inconclusive.")
        end
      rescue Exception => e
        @failed << { m: m, e: e }
        log_test("Failed.")
      end
    end

    # The interpreter's arity error does not name the method, so the signature is checked first.
    def takes_args_and_assert?(m)
      arity = $top_level.method(m).arity
      arity == 2 || (arity < 0 && -arity - 1 <= 2)
    rescue StandardError
      true
    end

    def print_summary
      log_test("** Summary")
      log_test("*** Passed")
      log_test("#{@passed.length} test(s) passed.")
      @passed.each { |t| log_test("**** :#{t[:m]}") }
      log_test("*** Inconclusive")
      unless @inconclusive.empty?
        log_once_info(:assertion_ok_note,
                      "NOTE FOR INCONCLUSIVE TESTS: No assertion was performed in the test.\n" \
                      "Add assert.ok! at the end of the test if you are using your own assertions.\n")
      end
      log_test("#{@inconclusive.length} test(s) inconclusive.")
      @inconclusive.each { |t| log_test("**** :#{t[:m]}") }
      log_test("*** Failed")
      log_test("#{@failed.length} test(s) failed.")
      @failed.each do |t|
        log_test("**** Test name: :#{t[:m]}")
        log_test("#{t[:e].message.to_s.gsub('* ERROR:', '').strip}\n#{$qvk.__backtrace_to_org__(t[:e])}")
      end
    end
  end
end
