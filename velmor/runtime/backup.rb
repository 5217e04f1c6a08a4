# Source backups under tmp/src_backup (below the base directory).
#
# STAND-IN: the backup copies, change list and pages replace this; until then the hot reload's
# backup hook writes nothing and the directory name is known for boot.txt.
module QVK
  class Backup
    def self.backup_directory
      "tmp/src_backup"
    end

    def self.backup_create(_path, ffi_file: nil, production: false); end
  end
end
