"""Runs a benchmark program and measures its own peak memory."""

import os
import tempfile
import threading


def run_child(cmd, cwd, stdin_text=None, timeout=600, env=None, stdin_path=None):
    """Runs cmd through fork and exec, so that os.wait4 gives the child's own
    peak resident memory. Its standard input is stdin_text, or the file
    stdin_path, or empty. Answers (returncode, stdout, stderr, peak kB);
    returncode -1 and a message on failure. Never raises."""
    with tempfile.TemporaryFile() as fin, tempfile.TemporaryFile() as fout, \
            tempfile.TemporaryFile() as ferr:
        if stdin_text is not None:
            fin.write(stdin_text.encode())
            fin.seek(0)
        try:
            source = open(stdin_path, "rb") if stdin_path else None
        except OSError as e:
            return -1, "", str(e), None
        try:
            pid = os.fork()
        except OSError as e:
            if source:
                source.close()
            return -1, "", str(e), None
        if pid == 0:
            try:
                os.chdir(cwd)
                os.dup2((source or fin).fileno(), 0)
                os.dup2(fout.fileno(), 1)
                os.dup2(ferr.fileno(), 2)
                if env is None:
                    os.execvp(cmd[0], cmd)
                else:
                    os.execvpe(cmd[0], cmd, env)
            finally:
                os._exit(127)
        if source:
            source.close()
        # Blocking wait (no polling delay), with a timer that kills the
        # child when it runs too long.
        expired = []
        def kill():
            expired.append(True)
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        timer = threading.Timer(timeout, kill)
        timer.start()
        try:
            _, status, usage = os.wait4(pid, 0)
        finally:
            timer.cancel()
        if expired:
            return -1, "", "timed out after %d s" % timeout, None
        fout.seek(0)
        ferr.seek(0)
        out = fout.read().decode("utf-8", "replace")
        err = ferr.read().decode("utf-8", "replace")
        code = os.waitstatus_to_exitcode(status)
        if code == 127 and not out and not err:
            return -1, "", "cannot run %s" % cmd[0], None
        return code, out, err, usage.ru_maxrss
