# Sourced by the build and test scripts: sets jobs to how many compile or test jobs run at once,
# the JOBS variable when set (a positive whole number), else one per core.
jobs=${JOBS:-$(nproc)}
case "$jobs" in
    '' | *[!0-9]* | 0)
        echo "JOBS must be a positive whole number of parallel jobs (JOBS=3 ./test.sh), not '$jobs'." >&2
        exit 2
        ;;
esac
