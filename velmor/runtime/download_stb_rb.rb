# Library download helper: $qvk.download_stb_rb fetches one Ruby file of a single-file library from
# the code-hosting service into the game directory (user/repository/file) and says how to require
# it. The service's host names are the cvars download_stb_rb.web_host and download_stb_rb.raw_host.
# Downloads run on the HTTP client; every 60 ticks tick_download_stb_rb saves the finished ones.
module QVK
  class Runtime
    module DownloadStbRb
      def __download_stb_rb_requests__
        @download_stb_rb_requests ||= {}
      end

      def __download_stb_rb_host__(which, fallback)
        host = @ffi_misc.cvar_get("download_stb_rb.#{which}").to_s.strip
        host.empty? ? fallback : host
      end

      def __download_stb_rb_web_host__
        __download_stb_rb_host__("web_host", "github.com")
      end

      def __download_stb_rb_raw_host__
        __download_stb_rb_host__("raw_host", "raw.githubusercontent.com")
      end

      def download_stb_rb_print_usage
        puts "* INFO: download_stb_rb usage.\n" \
             "From the Velmorandi console enter:\n" \
             "\n" \
             "#+begin_src ruby\n" \
             "  $qvk.download_stb_rb GITHUB_URL_TO_FILE_ENDING_IN_RB\n" \
             "#+end_src\n" \
             "\n" \
             "OR\n" \
             "\n" \
             "#+begin_src ruby\n" \
             "  $qvk.download_stb_rb USER_NAME, REPO_NAME, FILE_NAME_ENDING_IN_RB\n" \
             "#+end_src\n" \
             "\n" \
             "If the code you are trying to download isn't a github repository, then\n" \
             "consider using\n" \
             "\n" \
             "#+begin_src ruby\n" \
             "  $qvk.download_stb_rb_raw DOWNLOAD_URL_TO_TEXT_CONTENT, SAVE_PATH\n" \
             "#+end_src\n"
      end

      def download_stb_rb(a = nil, b = nil, c = nil)
        web = __download_stb_rb_web_host__
        raw = __download_stb_rb_raw_host__
        if a && b && c
          user_name = a.to_s
          repo_name = b.to_s
          file_name = c.to_s
          download_url = "https://#{raw}/#{user_name}/#{repo_name}/main/#{file_name}"
        elsif a && !b && !c
          url = a.to_s
          unless url.include?(web)
            download_stb_rb_print_usage
            raise "* ERROR: Only #{web} url's are currently supported."
          end
          unless url.end_with?(".rb")
            download_stb_rb_print_usage
            raise "* ERROR: The url must point to a single file (url must end in .rb)."
          end
          download_url = url.gsub(web, raw).gsub("/blob/", "/")
          segments = url.split(web, 2).last.to_s.split("/").reject(&:empty?)
          user_name = segments[0].to_s.strip
          repo_name = segments[1].to_s.strip
          file_name = url.split("/").last.to_s.strip
        else
          download_stb_rb_print_usage
          return nil
        end
        return nil if __download_stb_rb_requests__[download_url]
        save_path = File.join(user_name, repo_name, file_name)
        puts "* INFO: invoking download_stb_rb"
        puts "** user_name:       #{user_name}"
        puts "** repo_name:       #{repo_name}"
        puts "** file_name:       #{file_name}"
        puts "** raw_content_url: #{download_url}"
        download_stb_rb_raw(download_url, save_path, { user_name: user_name, repo_name: repo_name, file_name: file_name })
      end

      # A save path stays inside the game directory: relative, not empty, no ".." part, no
      # backslash and no NUL.
      def __download_stb_rb_safe_path__?(path)
        return false if path.empty? || path.start_with?("/") || path.include?("\\") || path.include?("\0")
        path.split("/").none? { |part| part == ".." }
      end

      def download_stb_rb_raw(download_url, save_path, opts = {})
        save_path = save_path.to_s
        unless __download_stb_rb_safe_path__?(save_path)
          raise "* ERROR: download_stb_rb can't save to =#{save_path}=.\n" \
                "The save path must be a relative path inside the game directory (not empty, not absolute,\n" \
                "without \"..\", backslashes or NUL characters). Pass a path such as \"lib/library.rb\".\n"
        end
        requests = __download_stb_rb_requests__
        return nil if requests[download_url]
        entry = opts.merge(download_url: download_url, save_path: save_path)
        request = http_get(download_url)
        unless request
          puts "* ERROR: The HTTP client refused to download #{download_url}. Nothing was started."
          return nil
        end
        requests[download_url] = entry.merge(request: request)
        entry.dup
      end

      def tick_download_stb_rb
        return unless Kernel.tick_count.zmod?(60)
        requests = __download_stb_rb_requests__
        return if requests.empty?
        begin
          requests.each_value do |entry|
            request = entry[:request]
            next unless request[:complete]
            code = request[:http_response_code]
            if code == 200 && write_file(entry[:save_path], request[:response_data].to_s)
              puts "\n* INFO: File written to #{entry[:save_path]}\n" \
                   "Verify the contents of the file and then add the following to the top of main.rb:\n" \
                   "#+begin_src ruby\n" \
                   "  require \"#{entry[:save_path]}\"\n" \
                   "#+end_src\n"
            elsif code == 200
              puts "\n* ERROR: Downloaded #{entry[:download_url]} but could not write #{entry[:save_path]}.\n" \
                   "Check that the game directory is writable and try again.\n"
            else
              puts "\n* ERROR: Failed to download #{entry[:download_url]}.\nResponse code: #{code}\n"
            end
            show_console
          end
          requests.reject! { |_url, entry| entry[:request][:complete] }
        rescue Exception => e
          requests.clear
          raise e
        end
      end
    end
  end
end
