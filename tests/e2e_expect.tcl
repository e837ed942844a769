# For the expect dialogues of the end-to-end tests, whose caller is the
# spawned telnet client. Each ends the script with exit code 1 when what it
# waits for never comes or the line closes first.

# Waits until the caller has seen the text.
proc see {text} {
    expect {
        -ex $text {}
        timeout { puts stderr "the caller never saw: $text"; exit 1 }
        eof { puts stderr "the line closed before: $text"; exit 1 }
    }
}

# Answers the question on the screen and waits for the judgement. The door
# drops keys that come before it waits for them (a busy machine can let one
# slip in just before), so a key without a judgement within five seconds,
# half the door's time-out, is sent again.
proc answer {key judgement} {
    see "TALLOWBY\]? "
    for {set tries 0} {$tries < 3} {incr tries} {
        send $key
        set timeout 5
        expect {
            -ex $judgement { return }
            timeout {}
            eof { puts stderr "the line closed before: $judgement"; exit 1 }
        }
    }
    puts stderr "the caller never saw: $judgement"
    exit 1
}
