# Automatic re-running of test files while developing: every required file whose name ends
# "tests.rb", and every such file that appears in the game's tests/ directory, is watched (and hot
# reloaded); one check (60 ticks) after a change is seen, $tests runs all tests.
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

      def auto_test_initialize
        return if @auto_test_initialized || Kernel.global_tick_count < 60
        @auto_test_initialized = true
        @auto_test_files ||= {}
        @changes_detected = false
        @required_files.select { |path| path.to_s.end_with?(AUTO_TEST_SUFFIX) }.each { |path| auto_test_watch(path) }
      end

      def auto_test_discover
        (@ffi_file.list(AUTO_TEST_DIRECTORY) || []).each do |name|
          path = "#{AUTO_TEST_DIRECTORY}/#{name}"
          next if !path.end_with?(AUTO_TEST_SUFFIX) || @required_files.include?(path)
          auto_test_watch(path)
          @required_files << path unless @required_files.include?(path)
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

      def auto_test_watch(path)
        return if @auto_test_files.key?(path)
        log_info("* INFO: Test =#{path}= found and added to hotload file list.")
        reload_if_needed(path, true)
        mtime = file_mtime(path)
        @auto_test_files[path] = { current: mtime, last: mtime }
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
