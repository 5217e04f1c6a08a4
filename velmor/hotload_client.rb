# Remote hot reload: a build running on another device (its game directory holds
# metadata/velmorandi_remote_hotload with the development machine's address) asks that machine's
# development server for the time it booted, then polls its change list every second and downloads
# each newer backup copy of a source file, which it writes over its own copy; the local hot reload
# then loads it. Simulation thread; the requests run through the runtime's HTTP client and are
# looked at once per tick. Cvar read: webserver.port (the server's port).
module QVK
  class RemoteHotloadClient
    LOG_PREFIX = "* REMOTE HOTLOAD INFO: "
    # A change list or a source file larger than these is refused (the transfer is cancelled).
    MAX_LIST_BYTES = 1024 * 1024
    MAX_SOURCE_BYTES = 4 * 1024 * 1024
    BOOT_RETRY_TICKS = 120
    BACKUP_PREFIX = "tmp/src_backup/"
    MAX_BAD_LINES_REPORTED = 100
    WRITE_WAIT_TICKS = 600

    attr_accessor :args

    def initialize(ip, port)
      @ip = ip.nil? ? "" : ip.to_s
      @port = port
      puts "* INFO: Remote Hotload Client server_available? #{server_available?}"
    end

    def qvk
      @args.qvk
    end

    def local_state
      @local_state ||= {
        type: :hotload_client,
        notes: "This entity is used by Velmorandi Game Toolkit to provide you hotloading on remote machines.",
        changes: {},
        changes_queue: [],
        queued_keys: {},
        write_file_queue: [],
        reloaded_files_times: []
      }
    end

    def state
      local_state
    end

    def game_state
      @args.state
    end

    def server_available?
      return false if $qvk && $qvk.platform == "Emscripten"
      !@ip.empty?
    end

    def get_server_ip_address
      @ip
    end

    def get_server_port
      @port
    end

    def get_server_url(path)
      "http://#{get_server_ip_address}:#{get_server_port}/#{path}"
    end

    def should_tick?
      tick = Kernel.global_tick_count
      tick % 60 == 0 && tick > 300
    end

    def tick
      return unless server_available?
      if should_tick? && !state.notified
        log_spam("#{LOG_PREFIX}Hotload server found at #{shown(get_server_ip_address)}:#{get_server_port}.")
        state.notified = true
      end
      tick_write_file
      tick_process_file_retrieval
      tick_process_queue
      tick_changes
      tick_http_boot
    end

    # ---- the development machine's boot time: changes after it are fetched

    def tick_http_boot
      return if state.booted_at
      debounce = (state.http_boot_debounce || 0) - 1
      debounce = 0 if debounce < 0
      debounce = BOOT_RETRY_TICKS if debounce > BOOT_RETRY_TICKS
      state.http_boot_debounce = debounce
      return if debounce > 0
      unless state.http_boot
        url = get_server_url("velmor/boot/")
        log_spam("#{LOG_PREFIX}Attempting http_get of #{url}")
        state.http_boot = qvk.http_get(url)
        retry_boot unless state.http_boot
        return
      end
      request = state.http_boot
      return unless finished?(request, MAX_LIST_BYTES)
      seconds = succeeded?(request, MAX_LIST_BYTES) ? whole_number(request[:response_data]) : nil
      if seconds.nil?
        log_spam("#{LOG_PREFIX}HTTP GET for boot.txt failed. Retrying.")
        retry_boot
        return
      end
      state.greatest_tick = seconds
      state.last_greatest_tick = seconds
      state.booted_at = seconds
      state.http_boot = nil
      log_spam("#{LOG_PREFIX}HTTP GET for local_state. boot.txt succeeded.")
      log_spam("#{LOG_PREFIX}Looking for changes after: #{seconds}.")
    end

    def retry_boot
      state.http_boot = nil
      state.http_boot_debounce = BOOT_RETRY_TICKS
    end

    # ---- the change list, polled every 60 ticks

    def tick_changes
      return unless should_tick?
      state.greatest_tick ||= 0
      state.last_greatest_tick ||= 0
      tick_http_changes
    end

    def tick_http_changes
      return unless state.booted_at
      unless state.http_changes
        url = get_server_url("velmor/changes/")
        log_spam("#{LOG_PREFIX}Attempting http_get of #{url}")
        state.http_changes = qvk.http_get(url)
        return
      end
      request = state.http_changes
      return unless finished?(request, MAX_LIST_BYTES)
      state.http_changes = nil
      return unless succeeded?(request, MAX_LIST_BYTES)
      queue_changes(request[:response_data])
    end

    # Every well-formed line of an acceptable file that is newer than what was queued of that file,
    # and not older than the development machine's boot, is queued, whatever the order of the lines:
    # the list keeps a file at its first place when it changes again, so a newer line can come before
    # an older one. Newer is counted per file, so one line's time (a clock set wrong, a hostile list)
    # cannot hide the changes of the other files. A file waits in the queue once: a newer change of a
    # file still waiting replaces that entry in its place, so a list that names the same files with a
    # newer time on every poll cannot grow the queue beyond one entry per file. A line that is not one
    # entry (its path fields are encoded, so a "," in a path never splits it) is skipped and reported.
    def queue_changes(body)
      state.last_greatest_tick = state.greatest_tick
      booted = state.booted_at || 0
      lines = []
      body.to_s.split("\n").each_with_index do |line, index|
        next if line.strip.empty?
        entry = QVK::Backup.parse_change_line(line)
        if entry.is_a?(String)
          report_bad_line(index + 1, line, entry)
          next
        end
        copy, time, key = entry
        lines << [copy.start_with?(BACKUP_PREFIX) ? copy[BACKUP_PREFIX.length..-1] : copy, time, key]
      end
      shared = shared_copies(lines)
      lines.each do |copy, time, key|
        next if time < booted
        last = state.changes[key]
        next if time <= (last ? last[:updated_at] : 0)
        if QVK::Api.control_character?(key) || QVK::Api.control_character?(copy)
          report_control_character(key, copy)
          next
        end
        unless acceptable_change?(key, copy)
          log_spam("#{LOG_PREFIX}Ignoring the change of #{shown(key)} (#{shown(copy)}): only .rb files below app/ " \
                   "or files the game already watches are updated.")
          next
        end
        if shared[copy]
          report_shared_copy(copy, shared[copy])
          next
        end
        state.greatest_tick = time if time > (state.greatest_tick || 0)
        if last && state.queued_keys[key]
          last[:latest_file] = copy
          last[:updated_at] = time
          next
        end
        log_spam("#{LOG_PREFIX}Queueing file #{shown(copy)} for update.")
        change = { key: key, latest_file: copy, updated_at: time }
        state.changes[key] = change
        state.changes_queue << change
        state.queued_keys[key] = true
      end
    end

    # Said once per line text (the list is polled every second), for a bounded number of them.
    def report_bad_line(number, line, why)
      reported = (state.bad_lines_reported ||= {})
      return if reported[line] || reported.length > MAX_BAD_LINES_REPORTED
      reported[line] = true
      if reported.length > MAX_BAD_LINES_REPORTED
        log_info("#{LOG_PREFIX}More lines of the change list are not one change each; they are skipped without a word.")
        return
      end
      cut = line.bytesize > 200 ? line.byteslice(0, 200) : line
      log_info("#{LOG_PREFIX}Skipping line #{number} of the development machine's change list (\"#{shown(cut)}\"): " \
               "#{why}. Nothing of it is taken. An engine like this one on the development machine writes no " \
               "such line: update the engine there.")
    end

    # ---- fetching the queued copies, one at a time

    def tick_process_queue
      return if state.http_file_changes || state.processing_file_changes
      return if state.changes_queue.empty?
      change = state.changes_queue.shift
      state.queued_keys.delete(change[:key])
      state.processing_file_changes = change
      url = get_server_url("velmor/#{Api.path_encode(change[:latest_file])}")
      log_spam("#{LOG_PREFIX}Getting new version of #{shown(change[:latest_file])} (#{shown(url)}).")
      state.http_file_changes = qvk.http_get(url)
      return if state.http_file_changes
      # Not started (the game holds every request allowed in flight): the change waits at the head of
      # the queue and is asked for again next tick, instead of being lost until the file changes again.
      state.processing_file_changes = nil
      state.changes_queue.unshift(change)
      state.queued_keys[change[:key]] = true
    end

    def tick_process_file_retrieval
      request = state.http_file_changes
      return unless request && finished?(request, MAX_SOURCE_BYTES)
      change = state.processing_file_changes
      if succeeded?(request, MAX_SOURCE_BYTES) && request[:response_data].empty?
        # The server answers a missing file with an empty 200; that must not wipe the device's copy.
        log_spam("#{LOG_PREFIX}#{shown(change[:latest_file])} came back empty; #{shown(change[:key])} is left as it is.")
      elsif succeeded?(request, MAX_SOURCE_BYTES)
        body = request[:response_data]
        log_info("#{LOG_PREFIX}Loading #{shown(change[:key])}: #{shown(change[:latest_file])}")
        log_info(QVK::Api.printable(body, keep_lines: true))
        state.write_file_queue << { path: change[:key], text: body }
      else
        log_spam("#{LOG_PREFIX}Getting #{shown(change[:latest_file])} failed (#{request[:http_response_code]}); " \
                 "it is fetched again after its next change.")
      end
      state.http_file_changes = nil
      state.processing_file_changes = nil
    end

    # Files fetched for one edit are written together, in one tick, once nothing more is queued or
    # being fetched: the device's hot reload then finds them all at its next look, so a changed file
    # that requires a new one is never loaded before the new one is there. A queue that never drains
    # (a development machine saving all the time) still writes at least every WRITE_WAIT_TICKS.
    def tick_write_file
      queue = state.write_file_queue
      if queue.empty?
        state.write_file_queue_since = nil
        return
      end
      now = Kernel.global_tick_count
      since = state.write_file_queue_since
      # (The tick count starts again from -1 when a failed app/main.rb loads anew.)
      since = state.write_file_queue_since = now if since.nil? || since > now
      fetching = state.http_file_changes || state.processing_file_changes || !state.changes_queue.empty?
      return if fetching && now - since < WRITE_WAIT_TICKS
      state.write_file_queue_since = nil
      queue.each do |write|
        path = write[:path]
        unless writable_source?(path)
          log_info("#{LOG_PREFIX}Not writing #{shown(path)}: only .rb files below app/ or files the game already " \
                   "watches are updated.")
          next
        end
        if qvk.read_file(path) == write[:text]
          # Rewriting the same text would still change the file's time and make its reload and
          # backup a new change: a game that fetches from its own machine would go round for ever.
          log_spam("#{LOG_PREFIX}#{shown(path)} is already up to date.")
          next
        end
        log_info("#{LOG_PREFIX}writing file #{shown(path)}")
        qvk.write_file(path, write[:text])
      end
      state.write_file_queue.clear
    end

    # ---- what the device accepts

    # A relative path below the game directory: not empty, not absolute, no ".." part, no backslash
    # (a separator elsewhere) and no control character (a NUL, a line break, an escape ...).
    def self.safe_relative_path?(path)
      return false unless path.is_a?(String) && !path.empty?
      return false if path.start_with?("/") || path.include?("\\") || QVK::Api.control_character?(path)
      !path.split("/").include?("..")
    end

    def writable_source?(path)
      return false unless RemoteHotloadClient.safe_relative_path?(path) && path.end_with?(".rb")
      return true if path.start_with?("app/")
      watched = qvk.respond_to?(:files_to_reload) ? qvk.files_to_reload : []
      watched.include?(path)
    end

    def acceptable_change?(key, copy)
      return false unless writable_source?(key)
      RemoteHotloadClient.safe_relative_path?(copy) && copy.end_with?(".rb")
    end

    # The copies the list names for more than one source path, each with those paths. A development
    # machine whose engine gave two paths one copy (app/a_b.rb and app/a/b.rb both as
    # src_backup_app_a_b.rb) would have one file's text written over the other: neither is taken.
    def shared_copies(lines)
      keys = {}
      lines.each do |copy, _time, key|
        names = (keys[copy] ||= [])
        names << key unless names.include?(key)
      end
      keys.select { |_copy, names| names.length > 1 }
    end

    # A file name holding a control character is never written, whatever the list says: it could
    # start a forged line or a terminal code wherever a listing or a log shows it. Said once per
    # file (the list names it again on every poll), at the info level like a skipped line.
    def report_control_character(key, copy)
      reported = (state.control_names_reported ||= {})
      return if reported[key] || reported.length > MAX_BAD_LINES_REPORTED
      reported[key] = true
      log_info("#{LOG_PREFIX}Not updating #{shown(key)} (#{shown(copy)}): the development machine's change list names " \
               "a path holding a control character, and the device writes no file of such a name. Rename the file " \
               "on the development machine.")
    end

    # Said once per copy: the list names it again on every poll.
    def report_shared_copy(copy, keys)
      reported = (state.shared_copies_reported ||= {})
      return if reported[copy]
      reported[copy] = true
      log_info("#{LOG_PREFIX}Not updating #{keys.map { |key| shown(key) }.join(" or ")}: the development machine's " \
               "change list names one copy, #{shown(copy)}, for all of them, so one file's text would be written " \
               "over the other. Update the engine on the development machine: it keeps a copy per file.")
    end

    private

    # A request is acted on once it is complete; one whose body outgrows the limit is cancelled,
    # which completes it as failed.
    def finished?(request, limit)
      return true if request[:complete]
      data = request[:response_data]
      request[:cancel] = true if data.is_a?(String) && data.bytesize > limit
      false
    end

    def succeeded?(request, limit)
      data = request[:response_data]
      request[:complete] == true && request[:http_response_code] == 200 && data.is_a?(String) && data.bytesize <= limit
    end

    def whole_number(text)
      digits = text.to_s.strip
      return nil if digits.empty? || digits.length > 18
      return nil unless digits.count("^0123456789") == 0
      digits.to_i
    end

    # A path or text from the development machine as the log shows it (control characters escaped).
    def shown(text)
      QVK::Api.printable(text)
    end

    def log_spam(message)
      qvk.log_spam(message, "Engine") if qvk.respond_to?(:log_spam)
    end

    def log_info(message)
      qvk.log_info(message, "Engine") if qvk.respond_to?(:log_info)
    end
  end

  # Made by the runtime once it is ready; starts the client when the game directory holds the marker
  # file and ticks it with the runtime's args.
  class RemoteHotloadClientWrapper
    attr_reader :client

    def initialize(runtime)
      @runtime = runtime
    end

    def start
      return @client if @client
      address = (@runtime.read_file("metadata/velmorandi_remote_hotload") || "").strip
      @client = RemoteHotloadClient.new(address, @runtime.ffi_misc.cvar_get("webserver.port"))
    end

    def tick
      return unless @client
      @client.args = @runtime.args
      @client.tick
    end
  end
end
