# For the expect dialogues of the end-to-end tests: waits until the caller
# (the spawned telnet client) has seen the text, and ends the script with
# exit code 1 when it never comes or the line closes first.
proc see {text} {
    expect {
        -ex $text {}
        timeout { puts stderr "the caller never saw: $text"; exit 1 }
        eof { puts stderr "the line closed before: $text"; exit 1 }
    }
}
