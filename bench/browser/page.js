// A browser tab holding one sandbox call on LiveKit's JavaScript client, as a
// web page built on the platform would: it asks its own server for a web call
// (the server holds the API key and creates the call), joins the room,
// publishes the microphone and plays the agent, stays, and leaves. Audio
// only: no camera and no screen is asked for.
//
// Query parameters:
//   agent       the agent to call (required)
//   seconds     how long to stay once connected (default 30)
//   calls       how many calls to make one after the other from this tab
//               (default 1): what the browser's echo canceller learnt in
//               one call it keeps for the next
//   processing  "off" turns the browser's echo cancellation, noise
//               suppression and gain control off; anything else leaves the
//               browser's defaults (all on)
//   input       the label of the microphone to use (exact, else the first
//               label containing it); the default device otherwise
//
// Every step is reported to the server as one line (POST /report), which
// prints it: "state: connecting" as the call is requested, "state:
// connected" once the room is connected, "input: LABEL", "published",
// "agent audio", "media: sent N bytes, received M bytes" (the audio that
// went each way), "state: disconnected" for each call, then "done"; or
// "error: WHAT".
import { Room, RoomEvent, Track } from '/livekit-client.esm.mjs';

const query = new URLSearchParams(location.search);
const agent = query.get('agent');
const seconds = Number(query.get('seconds') ?? 30);
const calls = Number(query.get('calls') ?? 1);
const processing = query.get('processing') !== 'off';
const wantedInput = query.get('input');

async function report(line) {
  document.getElementById('state').textContent = line;
  await fetch('/report', { method: 'POST', body: line });
}

async function chooseInput() {
  if (!wantedInput) return 'default';
  // Asks for the microphone only, so the labels are known.
  const inputs = await Room.getLocalDevices('audioinput', true);
  const chosen = inputs.find((each) => each.label === wantedInput)
    ?? inputs.find((each) => each.label.includes(wantedInput));
  if (!chosen) {
    throw new Error(`no microphone labelled "${wantedInput}" among: ${inputs.map((each) => each.label).join(', ')}`);
  }
  return chosen.deviceId;
}

async function holdCall(deviceId) {
  const room = new Room();
  room.on(RoomEvent.TrackSubscribed, (track) => {
    if (track.kind !== Track.Kind.Audio) return;
    document.body.appendChild(track.attach());
    report('agent audio');
  });
  await report('state: connecting');
  const answer = await fetch('/web-call', { method: 'POST', body: JSON.stringify({ agent_id: agent }) });
  if (!answer.ok) throw new Error(`the web call was refused: ${answer.status} ${await answer.text()}`);
  const call = await answer.json();
  const asked = performance.now();
  await room.connect(call.url, call.access_token);
  await report(`state: connected`);
  await report(`join: ${((performance.now() - asked) / 1000).toFixed(3)} s after the token`);
  const held = new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const publication = await room.localParticipant.setMicrophoneEnabled(true, {
    deviceId,
    echoCancellation: processing,
    noiseSuppression: processing,
    autoGainControl: processing,
  });
  const settings = publication.track.mediaStreamTrack.getSettings();
  await report(`input: ${publication.track.mediaStreamTrack.label}`);
  await report(`published: echoCancellation ${settings.echoCancellation}, noiseSuppression `
    + `${settings.noiseSuppression}, autoGainControl ${settings.autoGainControl}`);
  await held;
  const sent = await publication.track.getSenderStats();
  let received = 0;
  for (const participant of room.remoteParticipants.values()) {
    for (const remote of participant.audioTrackPublications.values()) {
      received += (await remote.audioTrack?.getReceiverStats())?.bytesReceived ?? 0;
    }
  }
  await report(`media: sent ${sent?.bytesSent ?? 0} bytes, received ${received} bytes`);
  await room.disconnect();
  await report('state: disconnected');
}

async function holdCalls() {
  const deviceId = await chooseInput();
  for (let call = 0; call < calls; call += 1) await holdCall(deviceId);
  await report('done');
}

holdCalls().catch((error) => report(`error: ${error?.message ?? error}`));
