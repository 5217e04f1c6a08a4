# The HTTP client's script side inside the booted engine: argument checks of the FFI::Misc natives,
# requests refused at their start (nil, nothing left running) and the HTTPCallbacks receiver.

def misc
  @misc ||= FFI::Misc.new
end

def receiver
  QVK::Runtime::HTTPCallbacks.new
end

assert('natives raise for arguments of the wrong kind') do
  assert_raise(TypeError) { misc.http_get(receiver, 'http://127.0.0.1:1/', ['X-A: 1', 2]) }
  assert_raise(TypeError) { misc.http_post(receiver, 'http://127.0.0.1:1/', nil, ['a', :b]) }
  assert_raise(ArgumentError) { misc.http_post_body(receiver, 'http://127.0.0.1:1/', nil, "a\0b") }
  assert_raise(ArgumentError) { misc.http_get(receiver, 'http://127.0.0.1:1/', ["X-A: \0"]) }
end

assert('requests refused at their start answer nil') do
  [
    -> { $qvk.http_get('ftp://127.0.0.1/file') },
    -> { $qvk.http_get('HTTP://127.0.0.1/upper-case-scheme') },
    -> { $qvk.http_get('http://') },
    -> { $qvk.http_get('http://127.0.0.1:1/', ["X-A: 1\r\nX-Smuggled: 2"]) },
    -> { $qvk.http_post('http://127.0.0.1:1/') },
    -> { $qvk.http_put('http://127.0.0.1:1/', 'no/such/file.bin') },
    -> { misc.http_get(receiver, nil, nil) },
  ].each_with_index { |start, i| assert_nil(start.call, "case #{i}") }
end

assert('a started request answers its progress Hash at once') do
  progress = $qvk.http_post('http://127.0.0.1:1/', { 'k' => 'v' })
  assert_kind_of(Hash, progress)
  assert_equal({ complete: false, http_response_code: 0, request_written: 0, request_total: 0, response_read: 0,
                 response_total: 0, cancel: false, response_headers: {}, response_data: '' }, progress)
end

assert('HTTPCallbacks collects headers and body until cancelled') do
  callbacks = receiver
  assert_nil(callbacks.ready(nil))
  state = callbacks.ready({})
  assert_true(callbacks.http_response_header('X-A', '1'))
  assert_true(callbacks.http_response_header('X-A', '2'))
  assert_true(callbacks.http_response_data('ab'))
  state[:cancel] = true
  assert_false(callbacks.http_response_data('cd'))
  assert_equal({ 'X-A' => '2' }, state[:response_headers])
  assert_equal('abcd', state[:response_data])
  callbacks.http_done
  assert_nil(callbacks.state)
end
