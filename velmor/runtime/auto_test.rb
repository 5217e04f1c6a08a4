# Automatic re-running of test files while developing: every required file whose name ends
# "tests.rb", and every such file in the game's tests/ directory, is watched (and hot reloaded); one
# check (60 ticks) after a change is seen, $tests runs all tests.
#
# The files of tests/ are loaded with the game, right after app/main.rb and before boot and the first
# tick, not into the running game: their top-level code and their methods are part of every run
# from its start, so a recording and its replay find the same code in the same ticks wherever each
# started, and nothing of theirs lands on the game a second into the run. Only a change the developer
# saves, or a test file that appears later, is loaded into the running game (as any hot reload).
module QVK
  class Runtime
    module AutoTest
      AUTO_TEST_SUFFIX = "tests.rb"
      AUTO_TEST_DIRECTORY = "tests"

      def tick_auto_test
        return unless Kernel.global_tick_count > 0 && Kernel.global_tick_count % 60 == 0
        auto_test_initialize
        return unless can_auto_test?
        auto_test_discover
        auto_test_run_changed
        auto_test_reset_mtimes
        auto_test_initialize
      end

      def can_auto_test?
        !@production && @load_status == :ready && @auto_test_initialized ? true : false
      end

      # Called once app/main.rb has loaded. A production build, and a run that never ticks the game
      # (--test, which runs the tests of its own file, and --no-tick), load no test files.
      def auto_test_load_with_game
        return if @production
        cli = cli_arguments
        return if cli.key?(:test) || cli.key?(:"no-tick")
        auto_test_directory_files.each do |path|
          next if @required_files.include?(path)
          begin
            require(path)
          rescue Exception => e
            # As a saved file that fails to load: shown in the console, the game paused until the
            # file is fixed and saved (the hot reload watches it from now on).
            @required_files << path unless @required_files.include?(path)
            pretty_print_exception_and_export!(e)
            pause!
            show_console(:exception)
          end
          auto_test_watch(path)
        end
      end

      # The watch starts from the version that was loaded: a change saved since is a change.
      def auto_test_initialize
        return if @auto_test_initialized || Kernel.global_tick_count < 60
        @auto_test_initialized = true
        @auto_test_files ||= {}
        @changes_detected = false
        @required_files.select { |path| path.to_s.end_with?(AUTO_TEST_SUFFIX) }.each { |path| auto_test_watch(path) }
      end

      # A test file that appears in tests/ while the game runs is loaded into it.
      def auto_test_discover
        auto_test_directory_files.each do |path|
          next if @required_files.include?(path)
          reload_if_needed(path, true)
          @required_files << path unless @required_files.include?(path)
          auto_test_watch(path)
        end
      end

      # Tests run at the check after the one that saw a change, so that a file saved in several
      # steps is complete.
      def auto_test_run_changed
        @auto_test_files.each { |path, times| times[:current] = file_mtime(path) }
        if @changes_detected
          @changes_detected = false
          auto_test_run_tests
        elsif @auto_test_files.any? { |_path, times| times[:current] != times[:last] }
          @changes_detected = true
        end
      end

      def auto_test_run
        return unless can_auto_test?
        puts "* INFO: ~auto_test_run~ invoked (#{Kernel.global_tick_count})."
        @auto_test_files.each_key { |path| puts "** #{path}" }
        auto_test_run_tests
      end

      def auto_test_run_tests
        $tests.start
        $tests.clear_summary
      end

      private

      # The files of tests/ whose names end "tests.rb", in name order.
      def auto_test_directory_files
        names = @ffi_file.list(AUTO_TEST_DIRECTORY) || []
        names.map { |name| "#{AUTO_TEST_DIRECTORY}/#{name}" }.select { |path| path.end_with?(AUTO_TEST_SUFFIX) }.sort
      end

      def auto_test_watch(path)
        @auto_test_files ||= {}
        return if @auto_test_files.key?(path)
        log_info("* INFO: Test =#{path}= found and added to hotload file list.")
        loaded = @file_mtimes && @file_mtimes[path]
        last = loaded ? loaded[:last] : file_mtime(path)
        @auto_test_files[path] = { current: file_mtime(path), last: last }
      end

      def auto_test_reset_mtimes
        @auto_test_files.each_key do |path|
          mtime = file_mtime(path)
          @auto_test_files[path] = { current: mtime, last: mtime }
        end
      end
    end
  end
end
