import { render } from 'preact';
import './base.css';
import { App } from './App';
import { createBridge } from './bridge';
import { sampleState } from './sample-state';

const bridge = createBridge(window);
// Outside the host the page shows the built-in sample and calls nothing.
render(<App bridge={bridge} initial={bridge.inHost ? null : sampleState} />, document.getElementById('root') as HTMLElement);
